// SPDX-License-Identifier: Apache-2.0
// IMoovexStream for a parser: the parser keeps its single interface; asking
// it for IMoovexStream makes one of these, which holds a reference to the
// parser. Asked for IMoovex or the base interface it answers with the parser
// itself, so every interface of the parser leads back to one object.
#include "IMoovexIncremental.h"
#include "IMoovexParseDetail.h"
#include "IMoovexStream.h"
#include "IncrementalParse.h"
#include "KilnObject.h"
#include "Moovex.h"
#include "SegmentSequence.h"

namespace QT {

namespace {

class MoovexStream final : public KilnObject<IMoovexStream> {
public:
    explicit MoovexStream(Moovex* inParser) : mParser(inParser) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IMoovexStream) return KilnObject<IMoovexStream>::QueryInterface(inIID, outInterface);
        return mParser->QueryInterface(inIID, outInterface);
    }

    int32_t SetStreamSize(uint64_t inSize) override {
        mParser->SetSourceSize(inSize);
        return kSuccess;
    }

private:
    ~MoovexStream() override = default;
    friend class KilnObject<IMoovexStream>;

    Moovex* mParser;
    Kiln::InterfaceRef<IMoovex, IMoovex> mParserRef{static_cast<IMoovex*>(mParser)};  // keeps the parser alive
};

}  // namespace

int32_t Moovex::QueryInterface(const Kiln::GUID& inIID, void** outInterface) {
    if (outInterface && inIID == IID_IMoovexStream) {
        auto* stream = new MoovexStream(this);
        stream->AddRef();  // the caller's reference
        *outInterface = static_cast<IMoovexStream*>(stream);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IMoovexSegments) {
        *outInterface = MakeSegmentsInterface(this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IMoovexIncremental) {
        *outInterface = MakeIncrementalInterface(this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IMoovexParseDetail) return MakeParseDetail(this, outInterface);
    return KilnObject<IMoovex>::QueryInterface(inIID, outInterface);
}

}  // namespace QT
