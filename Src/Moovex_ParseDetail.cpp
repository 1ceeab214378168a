// SPDX-License-Identifier: Apache-2.0
// IMoovexParseDetail for a parser, made the way IMoovexStream is: asking the
// parser for it makes a small object that holds a reference to the parser
// and answers with the parser's detail of its last parse.
#include "IMoovexParseDetail.h"
#include "KilnObject.h"
#include "Moovex.h"

namespace QT {

namespace {

class MoovexParseDetail final : public KilnObject<IMoovexParseDetail> {
public:
    explicit MoovexParseDetail(Moovex* inParser) : mParser(inParser) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IMoovexParseDetail) return KilnObject<IMoovexParseDetail>::QueryInterface(inIID, outInterface);
        return mParser->QueryInterface(inIID, outInterface);
    }

    const char* GetParseDetail() override { return mParser->ParseDetail().c_str(); }

private:
    ~MoovexParseDetail() override = default;
    friend class KilnObject<IMoovexParseDetail>;

    Moovex* mParser;
    Kiln::InterfaceRef<IMoovex, IMoovex> mParserRef{static_cast<IMoovex*>(mParser)};  // keeps the parser alive
};

}  // namespace

int32_t MakeParseDetail(Moovex* inParser, void** outInterface) {
    auto* detail = new MoovexParseDetail(inParser);
    detail->AddRef();  // the caller's reference
    *outInterface = static_cast<IMoovexParseDetail*>(detail);
    return kSuccess;
}

}  // namespace QT
