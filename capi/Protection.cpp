// SPDX-License-Identifier: Apache-2.0
// Protected content in the C interface: the protection scheme of a
// description, each sample's IV and subsample map, and the moov's pssh
// atoms, over IQTTrackStructure and IQTMovieStructure.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTMovieStructure.h"
#include "IQTTrackStructure.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

using namespace moovex_capi;

namespace {

// Callers read table entries as plain structs, so the layout is pinned at build time: a field that
// moves or changes width stops the build here.
static_assert(sizeof(moovex_sample_encryption) == 56 && offsetof(moovex_sample_encryption, first_subsample) == 40 &&
                  offsetof(moovex_sample_encryption, iv_size) == 48,
              "moovex_sample_encryption layout");
static_assert(sizeof(moovex_encryption_subsample) == 8, "moovex_encryption_subsample layout");

// A handle can exist without a track behind it, so both are tested before anything reads through
// the handle.
bool IsUsable(const moovex_track* inTrack) { return inTrack && inTrack->track; }

// Asks the track for its structure interface and has it fill outSamples. A track that does not
// offer the interface gives MOOVEX_ERR_UNSUPPORTED. Both sample tables below are built from this
// one list, which is what keeps their indices in step.
moovex_status Encryption(const moovex_track& inTrack, QT::SampleEncryptionList& outSamples) {
    QT::QTTrackStructureRef structure(inTrack.track);
    if (!structure) return MOOVEX_ERR_UNSUPPORTED;
    return FromResult(structure->GetSampleEncryption(outSamples));
}

// The movie's counterpart of Encryption: the count and the lookup by index both go through it, so
// an index below the count names an entry of the same list.
moovex_status Systems(const moovex_movie& inMovie, QT::ProtectionSystemList& outSystems) {
    QT::QTMovieStructureRef structure(inMovie.movie);
    if (!structure) return MOOVEX_ERR_UNSUPPORTED;
    return FromResult(structure->GetProtectionSystems(outSystems));
}

}  // namespace

extern "C" {

moovex_status moovex_track_protection_scheme(const moovex_track* inTrack, int32_t inDescription,
                                             moovex_protection_scheme* outScheme) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    // The sign is tested before the cast, so only non-negative values are compared as unsigned.
    // With 2 descriptions, 0 and 1 pass, while -1 and 2 are refused.
    if (inDescription < 0 || static_cast<uint32_t>(inDescription) >= inTrack->descriptionCount)
        return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outScheme, [&](moovex_protection_scheme& scheme) {
        QT::QTTrackStructureRef structure(inTrack->track);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::ProtectionScheme p;
        const int32_t result = structure->GetProtectionScheme(inDescription, p);
        if (result != QT::kSuccess) return FromResult(result);
        scheme.original_format = p.originalFormat;
        scheme.scheme_type = p.schemeType;
        scheme.scheme_version = p.schemeVersion;
        scheme.has_track_encryption = p.hasTrackEncryption ? 1 : 0;
        scheme.tenc_version = p.tencVersion;
        scheme.is_protected = p.isProtected ? 1 : 0;
        scheme.per_sample_iv_size = p.perSampleIvSize;
        // Both arrays are copied at their full 16 bytes whatever constant_iv_size says; the size
        // travels beside them for the caller to apply.
        std::memcpy(scheme.kid, p.kid, 16);
        std::memcpy(scheme.constant_iv, p.constantIv, 16);
        scheme.constant_iv_size = p.constantIvSize;
        scheme.crypt_byte_block = p.cryptByteBlock;
        scheme.skip_byte_block = p.skipByteBlock;
        // A URI that does not fit is cut without an error, keeping one byte for the terminator. If
        // the field held 64 bytes, 63 characters would fit whole and 64 would be cut to 63.
        size_t n = p.schemeUri.size() < sizeof scheme.scheme_uri ? p.schemeUri.size() : sizeof scheme.scheme_uri - 1;
        std::memcpy(scheme.scheme_uri, p.schemeUri.data(), n);
        scheme.scheme_uri[n] = '\0';
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_sample_encryption(const moovex_track* inTrack, moovex_table** outTable) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outTable, [&](std::unique_ptr<moovex_table>& table) {
        QT::SampleEncryptionList samples;
        const moovex_status status = Encryption(*inTrack, samples);
        if (status != MOOVEX_OK) return status;
        std::vector<moovex_sample_encryption> entries;
        entries.reserve(samples.size());
        // Running total of the subsamples of the samples already handled, which is the row where
        // the next sample's run starts. Samples with 2, 0 and 3 subsamples get first_subsample 0,
        // 2 and 2.
        uint64_t subsamples = 0;
        for (const QT::SampleEncryption& s : samples) {
            moovex_sample_encryption e{};
            e.sample = s.sample;
            std::memcpy(e.iv, s.iv, 16);
            std::memcpy(e.kid, s.kid, 16);
            e.first_subsample = static_cast<uint32_t>(subsamples);
            e.subsample_count = static_cast<uint32_t>(s.subsamples.size());
            e.iv_size = s.ivSize;
            e.is_protected = s.isProtected ? 1 : 0;
            e.crypt_byte_block = s.cryptByteBlock;
            e.skip_byte_block = s.skipByteBlock;
            subsamples += s.subsamples.size();
            entries.push_back(e);
        }
        table = moovex_table::Make(MOOVEX_TABLE_SAMPLE_ENCRYPTION, std::move(entries));
        return MOOVEX_OK;
    });
}

// Flattens every sample's subsamples into one table, in sample order and with no separators. A row
// can be traced to its sample only through first_subsample and subsample_count of
// moovex_track_sample_encryption, so both loops must walk the list in the same order and skip
// nothing.
moovex_status moovex_track_encryption_subsamples(const moovex_track* inTrack, moovex_table** outTable) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outTable, [&](std::unique_ptr<moovex_table>& table) {
        QT::SampleEncryptionList samples;
        const moovex_status status = Encryption(*inTrack, samples);
        if (status != MOOVEX_OK) return status;
        std::vector<moovex_encryption_subsample> entries;
        for (const QT::SampleEncryption& s : samples)
            for (const QT::EncryptionSubsample& sub : s.subsamples)
                entries.push_back({sub.clearBytes, sub.protectedBytes});
        table = moovex_table::Make(MOOVEX_TABLE_ENCRYPTION_SUBSAMPLES, std::move(entries));
        return MOOVEX_OK;
    });
}

moovex_status moovex_movie_protection_system_count(const moovex_movie* inMovie, size_t* outCount) {
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outCount, [&](size_t& count) {
        QT::ProtectionSystemList systems;
        const moovex_status status = Systems(*inMovie, systems);
        count = systems.size();
        return status;
    });
}

// inCapacity counts key IDs of 16 bytes each, not bytes. A null outKids with capacity 0 is
// accepted, so a caller can first learn kid_count and then call again with enough room.
moovex_status moovex_movie_protection_system(const moovex_movie* inMovie, size_t inIndex,
                                             moovex_protection_system* outSystem, uint8_t* outKids, size_t inCapacity) {
    if (!inMovie || !inMovie->movie || !outSystem || (!outKids && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::ProtectionSystemList systems;
        const moovex_status status = Systems(*inMovie, systems);
        if (status != MOOVEX_OK) return status;
        if (inIndex >= systems.size()) return MOOVEX_ERR_ARGUMENT;
        const QT::ProtectionSystem& p = systems[inIndex];
        // Filled locally and stored only after the index check, so a failed lookup leaves the
        // caller's struct as it was.
        moovex_protection_system s{};
        std::memcpy(s.system_id, p.systemId, 16);
        s.data = p.data;
        s.size = p.size;
        s.moov_offset = p.moovOffset;
        s.kid_count = static_cast<uint32_t>(p.kids.size());
        s.version = p.version;
        *outSystem = s;
        // With 3 key IDs and room for 2, the first 2 are copied (32 bytes) and the result is
        // MOOVEX_ERR_BUFFER_TOO_SMALL, yet outSystem is already filled and its kid_count says 3.
        const size_t n = p.kids.size() < inCapacity ? p.kids.size() : inCapacity;
        for (size_t i = 0; i < n; ++i) std::memcpy(outKids + 16 * i, p.kids[i].data(), 16);
        return n == p.kids.size() ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
    });
}

}  // extern "C"
