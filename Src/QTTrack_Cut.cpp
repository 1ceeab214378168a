// SPDX-License-Identifier: Apache-2.0
// IQTTrackCut: whether the file was cut inside a track's data, from the runs
// of the track's one sample walk (which ends where a cut file's frames
// without entries of their own end) and the samples it did not reach.
#include "IQTTrackCut.h"
#include "KilnObject.h"
#include "QTTrack.h"
#include "QTTrackInfo.h"
#include "SampleTable.h"

#include <algorithm>

namespace QT {

class QTTrackCut final : public KilnObject<IQTTrackCut> {
public:
    explicit QTTrackCut(QTTrack& inTrack) : mTrack(&inTrack), mTrackRef(&inTrack) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (!outInterface) return kNoInterfaceError;
        if (inIID == IID_IQTTrackCut) {
            AddRef();
            *outInterface = static_cast<IQTTrackCut*>(this);
            return kSuccess;
        }
        // One identity: the track answers IID_KilnUnknown and IID_IQTTrack.
        return static_cast<IQTTrack*>(mTrack)->QueryInterface(inIID, outInterface);
    }

    int32_t GetTrackCut(TrackCut& outCut) override {
        outCut = CutOf(mTrack->Tables());
        return kSuccess;
    }

private:
    ~QTTrackCut() override = default;
    friend class KilnObject<IQTTrackCut>;

    QTTrack* mTrack;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> mTrackRef;  // keeps mTrack alive
};

// The runs are bounded by the table entries; each run's samples lie back to
// back, so those inside the file are counted by division.
TrackCut CutOf(const TrackTables& inTrack) {
    TrackCut cut;
    cut.fileLength = inTrack.fileLength;
    if (inTrack.fileLength == 0) return cut;
    const uint64_t end = inTrack.fileLength;
    uint64_t reached = 0;
    ForEachSampleRun(inTrack, [&](const SampleRun& run) {
        uint64_t inFile = run.sampleCount;
        if (run.offset > end) {
            inFile = 0;
        } else if (run.sampleSize != 0) {
            inFile = std::min<uint64_t>(run.sampleCount, (end - run.offset) / run.sampleSize);
        }
        if (inFile < run.sampleCount) {
            if (!cut.cut) cut.firstSampleOutside = run.firstSample + inFile;
            cut.cut = true;
            cut.samplesOutside += run.sampleCount - inFile;
        }
        reached = std::max<uint64_t>(reached, run.firstSample + run.sampleCount);
    });
    // The samples the walk did not reach: it ended at the cut, where the
    // counts end too. They are counted as the walk of the whole table would
    // give them (sound in packets), after GetSampleCount's.
    if (inTrack.grantedSamples != UINT64_MAX && inTrack.grantedSamples != 0) {
        TrackTables whole = inTrack;
        whole.grantedSamples = UINT64_MAX;
        const uint64_t listed = CountSamples(whole);
        if (listed > reached) {
            if (!cut.cut) cut.firstSampleOutside = reached;
            cut.cut = true;
            cut.samplesOutside += listed - reached;
        }
    }
    return cut;
}

IQTTrackCut* CreateTrackCutCompanion(QTTrack& inTrack) {
    auto* cut = new QTTrackCut(inTrack);
    cut->AddRef();
    return cut;
}

}  // namespace QT
