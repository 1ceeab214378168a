// SPDX-License-Identifier: Apache-2.0
// The C interface seen from a C++ host that shares the process with it: its
// contract handling leaves the host's own handlers alone, and failures the
// host's services report (no bytes from the memory recycler) come back as
// statuses.
#include "moovex.h"
#include "tessel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kSample = std::string(MOOVEX_SOURCE_DIR) + "/samples/sample.mov";

struct Movie {
    moovex_movie* movie = nullptr;
    Movie() { EXPECT_EQ(moovex_open(kSample.c_str(), &movie), MOOVEX_OK); }
    ~Movie() { moovex_movie_free(movie); }
};

constexpr uint32_t kTitle = 0xA96E616Du;  // (c)nam

}  // namespace

TEST(CInterfaceHost, ContractReportsDoNotReachTheHostsHandlers) {
    // A host handler that would throw through the C call, and a thread
    // handler of the host's own: neither sees the C call's report, and both
    // are in place afterwards.
    int processReports = 0, threadReports = 0;
    tessel::config::SetContractHandler([&](const tessel::ContractReport&) {
        ++processReports;
        throw std::runtime_error("host handler");
    });
    tessel::config::SetThreadContractHandler([&](const tessel::ContractReport&) { ++threadReports; });

    // The sample with a description count that the lookup reads as negative.
    FILE* f = std::fopen(kSample.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    const size_t stsd = bytes.find("stsd");
    ASSERT_NE(stsd, std::string::npos);
    bytes.replace(stsd + 8, 4, std::string("\x80\x00\x00\x01", 4));
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(bytes.data(), bytes.size(), &movie), MOOVEX_OK);
    moovex_track* video = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 0, &video), MOOVEX_OK);
    moovex_video_description description;
    EXPECT_EQ(moovex_track_video_description(video, 0, &description), MOOVEX_ERR_CONTRACT);
    EXPECT_EQ(processReports, 0);
    EXPECT_EQ(threadReports, 0);

    // Both of the host's handlers are still there.
    tessel::config::ContractHandler thread = tessel::config::SetThreadContractHandler({});
    ASSERT_TRUE(static_cast<bool>(thread));
    thread(tessel::ContractReport());
    EXPECT_EQ(threadReports, 1);
    tessel::config::ContractHandler process = tessel::config::SetContractHandler({});
    ASSERT_TRUE(static_cast<bool>(process));
    EXPECT_THROW(process(tessel::ContractReport()), std::runtime_error);
    moovex_track_free(video);
    moovex_movie_free(movie);
}

TEST(CInterfaceHost, UserDataWithoutRecycledMemoryIsOutOfMemory) {
    Movie m;
    uint8_t payload[64];
    uint64_t size = 0;
    tessel::utility::MemoryRecycler::SetFailAllocations(true);
    const moovex_status status = moovex_movie_find_user_data(m.movie, kTitle, payload, sizeof payload, &size);
    tessel::utility::MemoryRecycler::SetFailAllocations(false);
    EXPECT_EQ(status, MOOVEX_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(moovex_movie_find_user_data(m.movie, kTitle, payload, sizeof payload, &size), MOOVEX_OK);
    EXPECT_EQ(size, 17u);
}

TEST(CInterfaceHost, ThreadsShareOneMovieWhileOneOfThemHitsContractReports) {
    // One movie and one track used from four threads at once: three list
    // the frames and compare them with the list made before, one makes the
    // library report a contract violation (a track of a copy whose
    // description count reads as negative) over and over. The reports stay
    // on their thread: the others see none.
    Movie m;
    moovex_track* video = nullptr;
    ASSERT_EQ(moovex_movie_track(m.movie, 0, &video), MOOVEX_OK);
    moovex_table* expected = nullptr;
    ASSERT_EQ(moovex_track_frames(video, MOOVEX_FRAMES_WHOLE_MEDIA, &expected), MOOVEX_OK);
    const size_t bytes = moovex_table_count(expected) * moovex_table_entry_size(expected);

    FILE* f = std::fopen(kSample.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string damaged;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) damaged.append(buffer, n);
    std::fclose(f);
    damaged.replace(damaged.find("stsd") + 8, 4, std::string("\x80\x00\x00\x01", 4));

    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                moovex_table* frames = nullptr;
                moovex_track_fields fields;
                if (moovex_track_frames(video, MOOVEX_FRAMES_WHOLE_MEDIA, &frames) != MOOVEX_OK ||
                    std::memcmp(moovex_table_data(frames), moovex_table_data(expected), bytes) != 0 ||
                    moovex_track_get_fields(video, &fields) != MOOVEX_OK)
                    ++mismatches[t];
                moovex_table_free(frames);
            }
        });
    threads.emplace_back([&] {
        moovex_movie* movie = nullptr;
        moovex_track* track = nullptr;
        if (moovex_open_memory(damaged.data(), damaged.size(), &movie) != MOOVEX_OK ||
            moovex_movie_track(movie, 0, &track) != MOOVEX_OK) {
            ++mismatches[3];
            return;
        }
        for (int i = 0; i < 50; ++i) {
            moovex_video_description d;
            if (moovex_track_video_description(track, 0, &d) != MOOVEX_ERR_CONTRACT) ++mismatches[3];
        }
        moovex_track_free(track);
        moovex_movie_free(movie);
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    moovex_table_free(expected);
    moovex_track_free(video);
}
