// The C interface seen from a C++ host that shares the process with it: its
// contract handling leaves the host's own handlers alone, and failures the
// host's services report (no bytes from the memory recycler) come back as
// statuses.
#include "moovex.h"
#include "tessel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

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
