// SPDX-License-Identifier: Apache-2.0
// IQTTrackSampleColumns: the per-sample table written into the caller's
// columns. The companion keeps nothing; every call walks the track's tables
// once (SampleColumnFill.h).
#include "IQTTrackSampleColumns.h"
#include "KilnObject.h"
#include "QTTrack.h"
#include "SampleColumnFill.h"

namespace QT {

class QTTrackSampleColumns final : public KilnObject<IQTTrackSampleColumns> {
public:
    explicit QTTrackSampleColumns(QTTrack& inTrack) : mTrack(&inTrack), mTrackRef(&inTrack) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (!outInterface) return kNoInterfaceError;
        if (inIID == IID_IQTTrackSampleColumns) {
            AddRef();
            *outInterface = static_cast<IQTTrackSampleColumns*>(this);
            return kSuccess;
        }
        // One identity: the track answers IID_KilnUnknown and IID_IQTTrack.
        return static_cast<IQTTrack*>(mTrack)->QueryInterface(inIID, outInterface);
    }

    int32_t GetSampleCapacity(uint64_t& outCapacity) override {
        return SampleTableCapacity(mTrack->Tables(), outCapacity);
    }

    int32_t FillSampleColumns(const SampleColumnTargets& inTargets, uint64_t inCapacity, uint64_t& outCount) override {
        return QT::FillSampleColumns(mTrack->Tables(), inTargets, inCapacity, outCount);
    }

    int32_t GetSampleColumnTable(SampleColumnTable& outTable) override {
        return BuildSampleColumnTable(mTrack->Tables(), outTable);
    }

private:
    ~QTTrackSampleColumns() override = default;
    friend class KilnObject<IQTTrackSampleColumns>;

    QTTrack* mTrack;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> mTrackRef;  // keeps mTrack alive
};

IQTTrackSampleColumns* CreateSampleColumnsCompanion(QTTrack& inTrack) {
    auto* columns = new QTTrackSampleColumns(inTrack);
    columns->AddRef();
    return columns;
}

}  // namespace QT
