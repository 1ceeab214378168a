// SPDX-License-Identifier: Apache-2.0
// Protected content without keys: the protection scheme of a description
// (sinf/frma/schm/schi/tenc), each sample's IV and subsample map (senc, or
// a fragment's saiz/saio, with 'seig' groups overriding the defaults), and
// the moov's pssh atoms.
//
// The oracle is ffmpeg's own decryption: ffmpeg writes CENC ('cenc',
// AES-CTR) with a known key; the test decrypts every sample with the IVs and
// subsample maps moovex gives (AES-CTR from libavutil) and compares the
// bytes with those of the same movie decrypted by ffmpeg
// (-decryption_key ... -c copy). ffmpeg 5.1 writes no senc into fragments
// and no pssh, and nothing available writes cbcs patterns or 'seig' groups:
// those cases are built from the public layouts (ISO/IEC 23001-7) with the
// atom writer.
#include "IQTMovieStructure.h"
#include "IQTTrackInfo.h"
#include "IQTTrackStructure.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#if defined(MOOVEX_TEST_HAVE_AVUTIL)
extern "C" {
#include <libavutil/aes_ctr.h>
}
#endif

using namespace fixture;

namespace {

const char* const kKeyHex = "00112233445566778899aabbccddeeff";
const char* const kKidHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

Bytes FromHex(const std::string& inHex) {
    Bytes b;
    for (size_t i = 0; i + 1 < inHex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(inHex.substr(i, 2), nullptr, 16)));
    return b;
}

Bytes ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Tenc(uint8_t inVersion, uint8_t inPattern, uint8_t inIvSize, const Bytes& inKid, const Bytes& inConstantIv = {}) {
    W w;
    w.u8(0).u8(inVersion >= 1 ? inPattern : 0).u8(1).u8(inIvSize).bytes(inKid);
    if (inIvSize == 0) w.u8(static_cast<uint32_t>(inConstantIv.size())).bytes(inConstantIv);
    return FullAtom("tenc", inVersion, 0, w);
}

Bytes Sinf(const char* inFormat, const char* inScheme, const Bytes& inTenc) {
    return Atom("sinf", Cat({Atom("frma", W().fourcc(inFormat)),
                             FullAtom("schm", 0, 0, W().fourcc(inScheme).u32(0x10000)), Atom("schi", inTenc)}));
}

// The fields of a video description after its 8-byte header.
Bytes VideoFields() {
    const Bytes d = VideoDescription();
    return Bytes(d.begin() + 8, d.end());
}

}  // namespace

#if defined(MOOVEX_TEST_HAVE_AVUTIL)
TEST(ProtectionReal, FfmpegCencDecryptsWithOurIvsAndSubsamplesLikeFfmpeg) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string encrypted =
        MakeRealFile("cenc.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
                                  "sine=duration=1", "-c:v", "libx264", "-c:a", "aac", "-encryption_scheme",
                                  "cenc-aes-ctr", "-encryption_key", kKeyHex, "-encryption_kid", kKidHex});
    const std::string decrypted =
        MakeRealFile("cenc-decrypted.mp4", {"-decryption_key", kKeyHex, "-i", encrypted, "-map", "0", "-c", "copy"});
    const Bytes encBytes = ReadFile(encrypted);
    const Bytes decBytes = ReadFile(decrypted);
    ParseResult enc = ParsePath(encrypted);
    ParseResult dec = ParsePath(decrypted);
    ASSERT_EQ(enc.result, QT::kSuccess);
    ASSERT_EQ(dec.result, QT::kSuccess);
    ASSERT_EQ(enc.movie->GetTrackCount(), 2u);
    ASSERT_EQ(dec.movie->GetTrackCount(), 2u);
    const Bytes key = FromHex(kKeyHex);
    AVAESCTR* aes = av_aes_ctr_alloc();
    ASSERT_TRUE(aes);
    ASSERT_EQ(av_aes_ctr_init(aes, key.data()), 0);
    for (uint32_t t = 0; t < 2; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        auto track = enc.movie->GetTrack(t);
        QT::QTTrackStructureRef structure(track);
        QT::QTTrackInfoRef info(track);
        QT::ProtectionScheme scheme;
        ASSERT_EQ(structure->GetProtectionScheme(0, scheme), QT::kSuccess);
        EXPECT_EQ(scheme.originalFormat, QT::MakeFourCC(t == 0 ? "avc1" : "mp4a"));
        EXPECT_EQ(info->GetSampleDescriptionFormat(0), QT::MakeFourCC(t == 0 ? "encv" : "enca"));
        EXPECT_EQ(scheme.schemeType, QT::MakeFourCC("cenc"));
        EXPECT_EQ(scheme.schemeVersion, 0x10000u);
        EXPECT_TRUE(scheme.isProtected);
        EXPECT_EQ(scheme.perSampleIvSize, 8);
        EXPECT_EQ(Bytes(scheme.kid, scheme.kid + 16), FromHex(kKidHex));

        QT::SampleInfoList samples, clearSamples;
        ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
        ASSERT_EQ(QT::QTTrackInfoRef(dec.movie->GetTrack(t))->GetSampleTable(clearSamples), QT::kSuccess);
        QT::SampleEncryptionList encryption;
        ASSERT_EQ(structure->GetSampleEncryption(encryption), QT::kSuccess);
        ASSERT_EQ(encryption.size(), samples.size());
        ASSERT_EQ(clearSamples.size(), samples.size());
        size_t withSubsamples = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const QT::SampleEncryption& e = encryption[i];
            ASSERT_EQ(e.sample, i);
            ASSERT_EQ(e.ivSize, 8);
            ASSERT_LE(samples[i].offset + samples[i].size, encBytes.size());
            Bytes data(encBytes.begin() + static_cast<ptrdiff_t>(samples[i].offset),
                       encBytes.begin() + static_cast<ptrdiff_t>(samples[i].offset + samples[i].size));
            av_aes_ctr_set_iv(aes, e.iv);
            if (e.subsamples.empty()) {
                av_aes_ctr_crypt(aes, data.data(), data.data(), static_cast<int>(data.size()));
            } else {
                ++withSubsamples;
                uint64_t pos = 0;
                for (const QT::EncryptionSubsample& s : e.subsamples) {
                    pos += s.clearBytes;
                    ASSERT_LE(pos + s.protectedBytes, data.size());
                    av_aes_ctr_crypt(aes, data.data() + pos, data.data() + pos, static_cast<int>(s.protectedBytes));
                    pos += s.protectedBytes;
                }
                EXPECT_EQ(pos, data.size());
            }
            const QT::SampleInfo& c = clearSamples[i];
            ASSERT_LE(c.offset + c.size, decBytes.size());
            ASSERT_EQ(data.size(), c.size);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), decBytes.begin() + static_cast<ptrdiff_t>(c.offset)));
        }
        // H.264 keeps each NAL unit's length and header clear; AAC is
        // encrypted whole.
        EXPECT_EQ(withSubsamples, t == 0 ? samples.size() : 0u);
    }
    av_aes_ctr_free(aes);
}
#endif

// A fragment's samples described by saiz/saio (the bytes inside the moof),
// 'seig' overriding the defaults for some samples (a second key, a constant
// IV), and a cbcs tenc with its pattern. Then the pssh atoms.
TEST(Protection, FragmentAuxiliaryInformationSeigAndPssh) {
    const Bytes kid = FromHex(kKidHex);
    const Bytes kid2 = FromHex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    const Bytes constantIv = FromHex("0102030405060708090a0b0c0d0e0f10");
    TrackParts t;
    t.tkhd = Tkhd(0, 320, 240, 0xF, 1);
    t.mdhd = Mdhd(600, 0);
    t.stbl = {Stsd({Atom("encv", Cat({VideoFields(), Sinf("avc1", "cbcs", Tenc(1, 0x19, 16, kid))}))}), Stts({}),
              Stsc({}), StszList({}), Stco({})};
    const Bytes systemId = FromHex("edef8ba979d64acea3c827dcd51d21ed");
    const Bytes pssh0 = FullAtom("pssh", 0, 0, Cat({systemId, W().u32(3).str("abc")}));
    const Bytes pssh1 = FullAtom("pssh", 1, 0, Cat({systemId, W().u32(2), kid, kid2, W().u32(0)}));
    const Bytes liar = FullAtom("pssh", 0, 0, Cat({systemId, W().u32(900)}));  // data past the atom: not listed
    const Bytes moov = Atom("moov", Cat({Mvhd(600, 0), Trak(t), Mvex({{}}), pssh0, pssh1, liar}));
    const Bytes head = Cat({Atom("ftyp", W().fourcc("isom").u32(0).fourcc("isom")), moov});

    // Three samples: sample 0 by the tenc (a 16-byte IV, two subsamples),
    // sample 1 by seig entry 1 (another key, 8-byte IV), sample 2 by seig
    // entry 2 (a constant IV, nothing per sample but the subsamples).
    const Bytes seig1 = W().u8(0).u8(0x19).u8(1).u8(8).bytes(kid2);
    const Bytes seig2 = Cat({W().u8(0).u8(0x19).u8(1).u8(0).bytes(kid2), W().u8(16), constantIv});
    const Bytes aux = Cat({FromHex("ffeeddccbbaa99887766554433221100"), W().u16(2).u16(5).u32(10).u16(1).u32(0),
                           FromHex("1112131415161718"), W().u16(1).u16(3).u32(8), W().u16(1).u16(11).u32(0)});
    auto moof = [&](int32_t inDataOffset, uint32_t inAuxOffset) {
        W sgpdEntries;  // version 1, each entry with its own length
        sgpdEntries.fourcc("seig")
            .u32(0)
            .u32(2)
            .u32(static_cast<uint32_t>(seig1.size()))
            .bytes(seig1)
            .u32(static_cast<uint32_t>(seig2.size()))
            .bytes(seig2);
        return Moof(1,
                    {Traf({Tfhd({1, 0x020000}), Trun({0x200 | 0x01, 0, inDataOffset, 0, {{0, 16}, {0, 11}, {0, 11}}}),
                           FullAtom("sgpd", 1, 0, sgpdEntries),
                           FullAtom("sbgp", 0, 0,
                                    W().fourcc("seig").u32(3).u32(1).u32(0).u32(1).u32(0x10001).u32(1).u32(0x10002)),
                           FullAtom("sbgp", 0, 0, W().fourcc("xxxx").u32(0)),  // another type: no effect
                           FullAtom("saiz", 0, 0, W().u8(0).u32(3).u8(30).u8(16).u8(8)),
                           FullAtom("saio", 0, 0, W().u32(1).u32(inAuxOffset)), Atom("free", aux)})});
    };
    // The aux information lies in the trailing free atom of the traf, 8
    // bytes into it: from the moof's first byte (default-base-is-moof).
    const Bytes probe = moof(0, 0);
    const uint32_t auxOffset = static_cast<uint32_t>(probe.size() - aux.size());
    const Bytes file = Cat({head, moof(static_cast<int32_t>(probe.size() + 8), auxOffset), Atom("mdat", Bytes(38, 0))});
    Bytes padded = file;
    padded.resize(64u << 10, 0);
    ParseResult parsed = ParseBytes(padded);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::QTTrackStructureRef structure(parsed.movie->GetTrack(0));
    QT::ProtectionScheme scheme;
    ASSERT_EQ(structure->GetProtectionScheme(0, scheme), QT::kSuccess);
    EXPECT_EQ(scheme.schemeType, QT::MakeFourCC("cbcs"));
    EXPECT_EQ(scheme.tencVersion, 1);
    EXPECT_EQ(scheme.cryptByteBlock, 1);
    EXPECT_EQ(scheme.skipByteBlock, 9);
    EXPECT_EQ(scheme.perSampleIvSize, 16);

    QT::SampleEncryptionList samples;
    ASSERT_EQ(structure->GetSampleEncryption(samples), QT::kSuccess);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].ivSize, 16);
    EXPECT_EQ(samples[0].iv[0], 0xFF);
    EXPECT_EQ(Bytes(samples[0].kid, samples[0].kid + 16), kid);
    ASSERT_EQ(samples[0].subsamples.size(), 2u);
    EXPECT_EQ(samples[0].subsamples[0].clearBytes, 5);
    EXPECT_EQ(samples[0].subsamples[0].protectedBytes, 10u);
    EXPECT_EQ(samples[1].ivSize, 8);
    EXPECT_EQ(samples[1].iv[7], 0x18);
    EXPECT_EQ(Bytes(samples[1].kid, samples[1].kid + 16), kid2);
    ASSERT_EQ(samples[1].subsamples.size(), 1u);
    EXPECT_EQ(samples[1].subsamples[0].protectedBytes, 8u);
    EXPECT_EQ(samples[2].ivSize, 16);
    EXPECT_EQ(Bytes(samples[2].iv, samples[2].iv + 16), constantIv);
    EXPECT_EQ(samples[2].subsamples[0].clearBytes, 11);
    EXPECT_EQ(samples[2].cryptByteBlock, 1);

    QT::QTMovieStructureRef movieStructure(parsed.movie);
    QT::ProtectionSystemList systems;
    ASSERT_EQ(movieStructure->GetProtectionSystems(systems), QT::kSuccess);
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(Bytes(systems[0].systemId, systems[0].systemId + 16), systemId);
    ASSERT_EQ(systems[0].size, 3u);
    EXPECT_EQ(std::string(systems[0].data, systems[0].data + 3), "abc");
    EXPECT_EQ(systems[1].version, 1);
    ASSERT_EQ(systems[1].kids.size(), 2u);
    EXPECT_EQ(Bytes(systems[1].kids[1].begin(), systems[1].kids[1].end()), kid2);
    EXPECT_EQ(systems[1].size, 0u);

    // The same through the C interface.
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(padded.data(), padded.size(), &movie), MOOVEX_OK);
    moovex_track* track = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 0, &track), MOOVEX_OK);
    moovex_protection_scheme c{};
    ASSERT_EQ(moovex_track_protection_scheme(track, 0, &c), MOOVEX_OK);
    EXPECT_EQ(c.scheme_type, QT::MakeFourCC("cbcs"));
    EXPECT_EQ(c.skip_byte_block, 9);
    moovex_table* table = nullptr;
    ASSERT_EQ(moovex_track_sample_encryption(track, &table), MOOVEX_OK);
    ASSERT_EQ(moovex_table_count(table), 3u);
    const auto* e = static_cast<const moovex_sample_encryption*>(moovex_table_data(table));
    EXPECT_EQ(e[1].first_subsample, 2u);
    EXPECT_EQ(e[2].first_subsample, 3u);
    EXPECT_EQ(e[2].iv_size, 16);
    moovex_table_free(table);
    ASSERT_EQ(moovex_track_encryption_subsamples(track, &table), MOOVEX_OK);
    ASSERT_EQ(moovex_table_count(table), 4u);
    EXPECT_EQ(static_cast<const moovex_encryption_subsample*>(moovex_table_data(table))[3].clear_bytes, 11u);
    moovex_table_free(table);
    size_t count = 0;
    ASSERT_EQ(moovex_movie_protection_system_count(movie, &count), MOOVEX_OK);
    EXPECT_EQ(count, 2u);
    moovex_protection_system system{};
    uint8_t kids[16];
    EXPECT_EQ(moovex_movie_protection_system(movie, 1, &system, kids, 1), MOOVEX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(system.kid_count, 2u);
    EXPECT_EQ(kids[0], 0xA0);
    EXPECT_EQ(moovex_movie_protection_system(movie, 2, &system, nullptr, 0), MOOVEX_ERR_ARGUMENT);
    moovex_track_free(track);
    moovex_movie_free(movie);
}

// A track without protection: not found; a senc whose count outruns its
// bytes and the track's samples gives the records that fit.
TEST(Protection, UnprotectedTracksAndLyingSencCounts) {
    ParseResult plain = ParseBytes(MovieFile(Moov({Trak(TrackParts())})));
    ASSERT_EQ(plain.result, QT::kSuccess);
    QT::QTTrackStructureRef structure(plain.movie->GetTrack(0));
    QT::ProtectionScheme scheme;
    scheme.schemeType = 7;
    EXPECT_EQ(structure->GetProtectionScheme(0, scheme), QT::kPropertyNotFoundError);
    EXPECT_EQ(scheme.schemeType, 7u);
    QT::SampleEncryptionList samples(1);
    EXPECT_EQ(structure->GetSampleEncryption(samples), QT::kPropertyNotFoundError);
    EXPECT_TRUE(samples.empty());

    const Bytes kid = FromHex(kKidHex);
    TrackParts t;
    t.stbl = {Stsd({Atom("encv", Cat({VideoFields(), Sinf("avc1", "cenc", Tenc(0, 0, 8, kid))}))}),
              Stts({{2, 600}}),
              Stsc({{1, 1}}),
              StszCommon(100, 2),
              Stco({1000, 2000}),
              FullAtom("senc", 0, 2,
                       Cat({W().u32(1000), Bytes(8, 1), W().u16(1).u16(4).u32(96), Bytes(8, 2),
                            W().u16(400).u16(4)}))};  // the second's 400 subsamples are not there
    Bytes file = MovieFile(Moov({Trak(t)}));
    file.resize(4096, 0);
    ParseResult parsed = ParseBytes(file);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    ASSERT_EQ(QT::QTTrackStructureRef(parsed.movie->GetTrack(0))->GetSampleEncryption(samples), QT::kSuccess);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].subsamples[0].protectedBytes, 96u);
}
