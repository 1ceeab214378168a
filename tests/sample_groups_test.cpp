// SPDX-License-Identifier: Apache-2.0
// Sample groups (sbgp/sgpd) and subsamples (subs) of the track structure
// extension, in the moov's sample table and in movie fragments. ffmpeg
// writes 'roll' groups (sample_groups_realfile cases below); the 'sync',
// 'rap ', 'alst' groups, fragment-local descriptions and subs atoms here are
// built from the public layouts (ISO/IEC 14496-12 and -15), since no tool
// available to the tests writes them.
#include "IQTTrackStructure.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <string>

using namespace fixture;

namespace {

// Builds a sample group description atom in any of three layouts. Version 0 has the grouping type
// and the entry count only; later versions put one more word between them, the default length in
// version 1 and the default description index in version 2. An inCount of 0 or more is written in
// place of the true number of entries, which lets a test declare a count that the payload does not
// hold.
Bytes Sgpd(const char* inType, uint8_t inVersion, uint32_t inDefault, const std::vector<Bytes>& inEntries,
           int64_t inCount = -1) {
    W w;
    w.fourcc(inType);
    if (inVersion >= 1) w.u32(inDefault);  // default length (1), default description index (2)
    w.u32(inCount < 0 ? static_cast<uint32_t>(inEntries.size()) : static_cast<uint32_t>(inCount));
    for (const Bytes& e : inEntries) {
        // A version 1 default length of 0 means that the entries differ in length, so each is
        // preceded by its own. With a nonzero default the caller must pass entries of exactly that
        // length, since nothing here checks them against it.
        if (inVersion == 1 && inDefault == 0) w.u32(static_cast<uint32_t>(e.size()));
        w.bytes(e);
    }
    return FullAtom("sgpd", inVersion, 0, w);
}

// One run of an sbgp atom: `count` consecutive samples share the description `index`, which counts
// from 1; index 0 puts them in no group.
struct Mapping {
    uint32_t count;
    uint32_t index;
};
// Builds a sample-to-group atom. A parameter of 0 or more selects version 1, which carries the
// parameter between the grouping type and the run count; the default of -1 writes version 0
// without it.
Bytes Sbgp(const char* inType, const std::vector<Mapping>& inRuns, int64_t inParameter = -1) {
    W w;
    w.fourcc(inType);
    if (inParameter >= 0) w.u32(static_cast<uint32_t>(inParameter));
    w.u32(static_cast<uint32_t>(inRuns.size()));
    for (const Mapping& m : inRuns) w.u32(m.count).u32(m.index);
    return FullAtom("sbgp", inParameter >= 0 ? 1 : 0, 0, w);
}

// The sample an entry stands for is given as a distance from the entry before it. The first delta
// counts from just before the first sample, so a delta of 1 there is sample 0.
struct SubsEntry {
    uint32_t delta;
    std::vector<QT::Subsample> subsamples;
};
// Builds a subsample atom. Only the width of the subsample size depends on the version: 16 bits in
// version 0, 32 bits in version 1. A version 0 subsample therefore takes 2 + 1 + 1 + 4 = 8 bytes
// and a version 1 subsample 10, which matters to a test that patches bytes by position.
Bytes Subs(uint8_t inVersion, uint32_t inFlags, const std::vector<SubsEntry>& inEntries) {
    W w;
    w.u32(static_cast<uint32_t>(inEntries.size()));
    for (const SubsEntry& e : inEntries) {
        w.u32(e.delta).u16(static_cast<uint32_t>(e.subsamples.size()));
        for (const QT::Subsample& s : e.subsamples) {
            if (inVersion == 1) w.u32(s.size);
            else w.u16(s.size);
            w.u8(s.priority).u8(s.discardable ? 1 : 0).u32(s.codecParameters);
        }
    }
    return FullAtom("subs", inVersion, inFlags, w);
}

Bytes I16(int32_t v) { return W().i16(v); }
Bytes U8(uint32_t v) { return W().u8(v); }

// A video track of 6 samples with the given atoms after its sample tables.
TrackParts Track(const std::vector<Bytes>& inExtra) {
    TrackParts t;
    // The samples are 10 bytes each in one chunk at 1000, so they fill bytes 1000 to 1059. The
    // group and subsample tests rely on the count of 6: runs that stop short of it and fragment
    // samples numbered from 6 both follow from it.
    t.stbl = {Stsd({VideoDescription()}), Stts({{6, 100}}), Stsc({{1, 6}}), StszCommon(10, 6), Stco({1000})};
    t.stbl.insert(t.stbl.end(), inExtra.begin(), inExtra.end());
    return t;
}

// Parses the file and returns the structure view of its first track. The parse result goes out
// through outParsed, so the caller holds the movie while it uses the structure. On failure the
// returned reference is empty, and the caller's ASSERT_TRUE has to stop the test before it is
// used.
QT::QTTrackStructureRef Parse(const Bytes& inFile, ParseResult& outParsed) {
    Bytes file = inFile;
    // The built files are far shorter than the chunk offset of 1000 plus the sample bytes may
    // need, so zeros are added until those bytes lie inside the file.
    if (file.size() < (64u << 10)) file.resize(64u << 10, 0);
    outParsed = ParseBytes(file);
    EXPECT_EQ(outParsed.result, QT::kSuccess);
    if (outParsed.result != QT::kSuccess) return {};
    return QT::QTTrackStructureRef(outParsed.movie->GetTrack(0));
}

// Both the type and the parameter must match, so a group written with parameter 7 is not found
// under the default of 0. The pointer leads into inGroups and is valid only while that list is
// left unchanged; it is null when nothing matches.
const QT::SampleGroup* Find(const QT::SampleGroupList& inGroups, QT::FourCC inType, uint32_t inParameter = 0) {
    for (const QT::SampleGroup& g : inGroups)
        if (g.groupingType == inType && g.groupingTypeParameter == inParameter) return &g;
    return nullptr;
}

}  // namespace

// One track carries a group of each kind side by side, so that the reading of one atom also has to
// leave the others intact.
TEST(SampleGroups, DecodedTypesRawOthersAndEachSamplesDescription) {
    const Bytes alst = W().u16(2).u16(1).u32(3).u32(4).u16(9).u16(9);
    ParseResult parsed;
    auto structure =
        Parse(MovieFile(Moov({Trak(Track({
                  Sgpd("roll", 1, 2, {I16(-1)}),                                     // version 1, default length 2
                  Sbgp("roll", {{6, 1}}), Sgpd("sync", 2, 1, {U8(0x13), U8(0x15)}),  // version 2, default index 1
                  Sbgp("sync", {{1, 2}, {2, 0}}),            // sample 0: CRA; 1, 2: none; 3..5: default
                  Sgpd("rap ", 1, 0, {U8(0x82), U8(0x00)}),  // own lengths
                  Sbgp("rap ", {{3, 0}, {1, 1}}, 7),         // version 1, parameter 7
                  Sgpd("alst", 1, 0, {alst}), Sgpd("xyzw", 1, 3, {W().u8(1).u8(2).u8(3)}),  // unknown: raw
                  Sgpd("abcd", 0, 0, {W().u32(5)}),            // version 0 of an unknown size: unlisted
                  Sgpd("prol", 1, 2, {I16(3), I16(4)}, 1000),  // a count that lies: 2 entries
              }))})),
              parsed);
    ASSERT_TRUE(structure);
    QT::SampleGroupList groups;
    ASSERT_EQ(structure->GetSampleGroups(groups), QT::kSuccess);
    // A description atom is enough for a group to be listed: alst, xyzw, abcd and prol have no
    // sbgp, and abcd has not even a readable entry, yet all count towards the 7.
    ASSERT_EQ(groups.size(), 7u);

    const QT::SampleGroup* roll = Find(groups, QT::MakeFourCC("roll"));
    ASSERT_TRUE(roll && roll->entries.size() == 1);
    EXPECT_TRUE(roll->entries[0].decoded);
    EXPECT_EQ(roll->entries[0].rollDistance, -1);
    ASSERT_EQ(roll->runs.size(), 1u);
    EXPECT_EQ(roll->runs[0].sampleCount, 6u);

    const QT::SampleGroup* sync = Find(groups, QT::MakeFourCC("sync"));
    ASSERT_TRUE(sync && sync->entries.size() == 2);
    EXPECT_EQ(sync->entries[0].nalUnitType, 0x13);  // IDR_W_RADL
    EXPECT_EQ(sync->entries[1].nalUnitType, 0x15);  // CRA
    EXPECT_EQ(sync->defaultDescriptionIndex, 1u);
    // The two runs cover only samples 0 to 2. An explicit 0 for samples 1 and 2 stays 0, while
    // samples 3 to 5, which no run reaches, take the default index 1.
    const uint32_t expectedSync[] = {2, 0, 0, 1, 1, 1};
    for (uint64_t s = 0; s < 6; ++s)
        EXPECT_EQ(structure->GetSampleGroupDescriptionIndex(QT::MakeFourCC("sync"), s), expectedSync[s]) << s;

    const QT::SampleGroup* rap = Find(groups, QT::MakeFourCC("rap "), 7);
    ASSERT_TRUE(rap && rap->entries.size() == 2);
    // The top bit of the byte says whether the number of leading samples is known and the low
    // seven bits give it: 0x82 is known and 2, 0x00 is not known.
    EXPECT_TRUE(rap->entries[0].leadingSamplesKnown);
    EXPECT_EQ(rap->entries[0].leadingSamples, 2);
    EXPECT_FALSE(rap->entries[1].leadingSamplesKnown);
    // The lookup names no parameter and still reaches the group written with parameter 7. Sample 3
    // is the one sample of the second run; sample 4 lies beyond the runs, and a version 1
    // description has no default index, so the answer is 0.
    EXPECT_EQ(structure->GetSampleGroupDescriptionIndex(QT::MakeFourCC("rap "), 3), 1u);
    EXPECT_EQ(structure->GetSampleGroupDescriptionIndex(QT::MakeFourCC("rap "), 4), 0u);

    const QT::SampleGroup* alstGroup = Find(groups, QT::MakeFourCC("alst"));
    ASSERT_TRUE(alstGroup && alstGroup->entries.size() == 1);
    EXPECT_EQ(alstGroup->entries[0].rollCount, 2);
    EXPECT_EQ(alstGroup->entries[0].firstOutputSample, 1);
    // The roll count of 2 bounds the offsets. The two 16-bit values of 9 behind them must not be
    // taken for a third offset.
    EXPECT_EQ(alstGroup->entries[0].sampleOffsets, (std::vector<uint32_t>{3, 4}));

    const QT::SampleGroup* raw = Find(groups, QT::MakeFourCC("xyzw"));
    ASSERT_TRUE(raw && raw->entries.size() == 1);
    EXPECT_FALSE(raw->entries[0].decoded);
    ASSERT_EQ(raw->entries[0].size, 3u);
    EXPECT_EQ(raw->entries[0].data[2], 3);

    const QT::SampleGroup* unsized = Find(groups, QT::MakeFourCC("abcd"));
    ASSERT_TRUE(unsized);
    EXPECT_TRUE(unsized->entries.empty());
    const QT::SampleGroup* prol = Find(groups, QT::MakeFourCC("prol"));
    ASSERT_TRUE(prol);
    // The payload holds 4 bytes, and at the default length of 2 that makes 2 entries, whatever the
    // declared 1000 says.
    EXPECT_EQ(prol->entries.size(), 2u);
}

// A fragment's own descriptions (indexes from 0x10001) follow the moov's in
// the group's entries; its samples are numbered after the moov's.
TEST(SampleGroups, FragmentDescriptionsAndSubsamplesFollowTheMoovs) {
    TrackParts t = Track({Sgpd("roll", 1, 2, {I16(-2)}), Sbgp("roll", {{6, 1}}),
                          Subs(0, 0, {{2, {{100, 1, false, 7}, {200, 0, true, 8}}}})});
    std::vector<Bytes> children{Mvhd(600, 0), Trak(t), Mvex({{}})};
    const Bytes head = Cat({Atom("ftyp", W().fourcc("isom").u32(0).fourcc("isom")), Atom("moov", Cat(children))});
    // The trun needs the distance from the start of the moof to its sample data, which depends on
    // the size of the moof itself. The atom is therefore built twice: once with 0 to measure it,
    // then with its size plus the 8 bytes of the mdat header. The offset field has a fixed width,
    // so both have the same size.
    auto moof = [&](int32_t inDataOffset) {
        return Moof(1,
                    {Traf({Tfhd({1, 0x020000}), Trun({0x200 | 0x01, 0, inDataOffset, 0, {{0, 5}, {0, 6}, {0, 7}}}),
                           Sgpd("roll", 1, 2, {I16(-5), I16(-6)}), Sbgp("roll", {{1, 0x10002}, {1, 1}, {1, 0x10001}}),
                           Subs(1, 3, {{3, {{70000, 2, false, 0}}}})})});
    };
    // The mdat holds 18 bytes because the fragment's three samples are 5, 6 and 7 bytes long.
    const Bytes file = Cat({head, moof(static_cast<int32_t>(moof(0).size() + 8)), Atom("mdat", Bytes(18, 0))});
    ParseResult parsed;
    auto structure = Parse(file, parsed);
    ASSERT_TRUE(structure);
    QT::SampleGroupList groups;
    ASSERT_EQ(structure->GetSampleGroups(groups), QT::kSuccess);
    ASSERT_EQ(groups.size(), 1u);
    const QT::SampleGroup& roll = groups[0];
    ASSERT_EQ(roll.entries.size(), 3u);
    EXPECT_EQ(roll.entries[1].rollDistance, -5);
    EXPECT_EQ(roll.entries[2].rollDistance, -6);
    // Index 0x10000 + n names the fragment's nth description, which comes after the moov's single
    // one. So 0x10002 becomes 1 + 2 = 3 and 0x10001 becomes 2, while the plain 1 in the middle run
    // still means the moov's entry.
    const uint32_t expected[] = {1, 1, 1, 1, 1, 1, 3, 1, 2};  // 6 moov samples, then the fragment's 3
    for (uint64_t s = 0; s < 9; ++s)
        EXPECT_EQ(structure->GetSampleGroupDescriptionIndex(QT::MakeFourCC("roll"), s), expected[s]) << s;

    QT::SubsampleList subs;
    ASSERT_EQ(structure->GetSubsamples(subs), QT::kSuccess);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].sample, 1u);  // delta 2: the second sample
    ASSERT_EQ(subs[0].subsamples.size(), 2u);
    EXPECT_EQ(subs[0].subsamples[0].size, 100u);
    EXPECT_EQ(subs[0].subsamples[0].priority, 1);
    EXPECT_EQ(subs[0].subsamples[0].codecParameters, 7u);
    EXPECT_TRUE(subs[0].subsamples[1].discardable);
    // The delta of 3 counts from the start of the fragment, not from the last subsample entry of
    // the moov: 6 + 3 - 1 = 8.
    EXPECT_EQ(subs[1].sample, 8u);  // the fragment's third sample
    EXPECT_EQ(subs[1].flags, 3u);
    EXPECT_EQ(subs[1].subsamples[0].size, 70000u);  // version 1: 32-bit sizes

    // The same through the C interface.
    Bytes padded = file;
    padded.resize(64u << 10, 0);
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(padded.data(), padded.size(), &movie), MOOVEX_OK);
    moovex_track* track = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 0, &track), MOOVEX_OK);
    size_t count = 0;
    ASSERT_EQ(moovex_track_sample_group_count(track, &count), MOOVEX_OK);
    EXPECT_EQ(count, 1u);
    moovex_sample_group group{};
    ASSERT_EQ(moovex_track_sample_group(track, 0, &group), MOOVEX_OK);
    EXPECT_EQ(group.grouping_type, QT::MakeFourCC("roll"));
    EXPECT_EQ(group.entry_count, 3u);
    // The moov's run of 6 samples and the fragment's three runs of one sample each.
    EXPECT_EQ(group.run_count, 4u);
    EXPECT_EQ(moovex_track_sample_group(track, 1, &group), MOOVEX_ERR_ARGUMENT);
    moovex_sample_group_entry entries[2];
    // With room for 2 of 3 entries the call reports an error, but it still gives the full count
    // and fills the entries that fit, as entries[1] shows. A caller can size its array from that
    // count.
    EXPECT_EQ(moovex_track_sample_group_entries(track, 0, entries, 2, &count), MOOVEX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(entries[1].roll_distance, -5);
    EXPECT_EQ(entries[1].decoded, 1);
    moovex_table* table = nullptr;
    ASSERT_EQ(moovex_track_sample_group_runs(track, 0, &table), MOOVEX_OK);
    ASSERT_EQ(moovex_table_count(table), 4u);
    const auto* runs = static_cast<const moovex_sample_group_run*>(moovex_table_data(table));
    EXPECT_EQ(runs[1].first_sample, 6u);
    EXPECT_EQ(runs[1].description_index, 3u);
    moovex_table_free(table);
    uint32_t index = 0;
    ASSERT_EQ(moovex_track_sample_group_description_index(track, QT::MakeFourCC("roll"), 8, &index), MOOVEX_OK);
    EXPECT_EQ(index, 2u);
    ASSERT_EQ(moovex_track_subsamples(track, &table), MOOVEX_OK);
    // The C table has a row for each subsample rather than for each sample: two rows for sample 1
    // and one for sample 8. The same table variable is used again, so the runs had to be freed
    // before this call.
    ASSERT_EQ(moovex_table_count(table), 3u);
    const auto* flat = static_cast<const moovex_subsample*>(moovex_table_data(table));
    EXPECT_EQ(flat[1].sample, 1u);
    EXPECT_EQ(flat[1].discardable, 1);
    EXPECT_EQ(flat[2].sample, 8u);
    EXPECT_EQ(flat[2].size, 70000u);
    moovex_table_free(table);
    moovex_track_free(track);
    moovex_movie_free(movie);
}

// Counts that overrun their atoms: the entries and runs that fit are read,
// nothing past the atom.
TEST(SampleGroups, CountsThatOverrunTheirAtoms) {
    ParseResult parsed;
    Bytes sbgp = Sbgp("roll", {{2, 1}, {4, 1}});
    // The atom header with version and flags takes 12 bytes and the grouping type 4, so the run
    // count occupies bytes 16 to 19 and this changes its lowest byte.
    sbgp[19] = 200;  // entry count 200, two entries there
    Bytes subs = Subs(0, 0, {{1, {{5, 0, false, 0}}}, {1, {{6, 0, false, 0}, {7, 0, false, 0}}}});
    subs[15] = 9;            // 9 entries declared
    // The first entry is 4 + 2 + 8 = 14 bytes long, which puts the second at 30. Its subsample
    // count follows the 4-byte delta at 34 and 35, so this is the low byte.
    subs[16 + 14 + 5] = 50;  // the second entry (at 30) declares 50 subsamples
    auto structure = Parse(MovieFile(Moov({Trak(Track({Sgpd("roll", 1, 0, {I16(1)}), sbgp, subs}))})), parsed);
    ASSERT_TRUE(structure);
    QT::SampleGroupList groups;
    ASSERT_EQ(structure->GetSampleGroups(groups), QT::kSuccess);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].runs.size(), 2u);
    QT::SubsampleList list;
    ASSERT_EQ(structure->GetSubsamples(list), QT::kSuccess);
    // An entry whose subsamples do not all fit is dropped whole, although two of its declared 50
    // are there; the first entry, read before it, is kept.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].subsamples[0].size, 5u);
}

// ffmpeg writes a 'roll' group over the AAC and Opus packets of an MP4: AAC
// rolls back one packet; Opus 80 ms (its pre-roll), and the first packets
// (those of the encoder's pre-skip) belong to no group. ffprobe's packets
// are the samples the runs cover.
TEST(SampleGroupsReal, FfmpegRollGroupsOfAacAndOpus) {
    MOOVEX_REQUIRE_FFMPEG();
    struct Recipe {
        const char* name;
        const char* codec;
    } recipes[] = {{"groups-aac.mp4", "aac"}, {"groups-opus.mp4", "libopus"}};
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        const std::string path = MakeRealFile(r.name, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", r.codec});
        const auto packets = ProbePackets(path, true);
        ASSERT_EQ(packets.size(), 1u);
        const std::vector<ProbePacket>& p = packets.begin()->second;
        ParseResult parsed = ParsePath(path);
        ASSERT_EQ(parsed.result, QT::kSuccess);
        QT::QTTrackStructureRef structure(parsed.movie->GetTrack(0));
        QT::SampleGroupList groups;
        ASSERT_EQ(structure->GetSampleGroups(groups), QT::kSuccess);
        const QT::SampleGroup* roll = Find(groups, QT::MakeFourCC("roll"));
        ASSERT_TRUE(roll);
        ASSERT_EQ(roll->entries.size(), 1u);
        uint64_t covered = 0, grouped = 0;
        for (const QT::SampleGroupRun& run : roll->runs) {
            // Each run must begin where the one before it ended, starting at sample 0. Together
            // with the total checked after the loop this shows that the runs cover every packet
            // once, without gap or overlap.
            EXPECT_EQ(run.firstSample, covered);
            covered += run.sampleCount;
            // There is one description, so index 1 is the only group a packet can belong to; other
            // runs count as covered but not as grouped.
            if (run.descriptionIndex == 1) grouped += run.sampleCount;
        }
        EXPECT_EQ(covered, p.size());
        if (std::string(r.codec) == "aac") {
            EXPECT_EQ(roll->entries[0].rollDistance, -1);
            EXPECT_EQ(grouped, p.size());
        } else {
            // 80 ms of 20 ms packets (ffprobe's packet durations: 960 at 48 kHz).
            ASSERT_GE(p.size(), 2u);
            const int64_t packetDuration = p[1].dts - p[0].dts;
            ASSERT_GT(packetDuration, 0);
            // The roll distance counts packets backwards, hence the sign. At 960 units a packet, a
            // distance of -4 gives 4 * 960 = 3840 units, which is 80 ms at 48 kHz.
            EXPECT_EQ(-roll->entries[0].rollDistance * packetDuration, 3840);
            EXPECT_LT(grouped, p.size());
        }
    }
}
