// SPDX-License-Identifier: Apache-2.0
// The per-thread contract handler: it takes a thread's reports ahead of the
// process-wide handler, and only that thread's.
#include "Contract.h"
#include "tessel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Restores both handlers whatever a test leaves behind.
struct HandlerReset {
    ~HandlerReset() {
        tessel::config::SetThreadContractHandler({});
        tessel::config::SetContractHandler({});
    }
};

}  // namespace

TEST(ThreadContractHandler, TakesTheThreadsReportsAheadOfTheProcessHandler) {
    HandlerReset reset;
    int processReports = 0;
    std::string threadCondition;
    tessel::config::SetContractHandler([&](const tessel::ContractReport&) { ++processReports; });
    tessel::config::SetThreadContractHandler(
        [&](const tessel::ContractReport& inReport) { threadCondition = inReport.condition; });
    QT::ReportContractViolation("a < b", "file.cpp", 7);
    EXPECT_EQ(threadCondition, "a < b");
    EXPECT_EQ(processReports, 0);

    // Removed again: the process-wide handler has the reports back.
    tessel::config::SetThreadContractHandler({});
    QT::ReportContractViolation("c < d", "file.cpp", 8);
    EXPECT_EQ(processReports, 1);
    EXPECT_EQ(threadCondition, "a < b");
}

TEST(ThreadContractHandler, OtherThreadsStillThrowWithoutAHandler) {
    HandlerReset reset;
    int reports = 0;
    tessel::config::SetThreadContractHandler([&](const tessel::ContractReport&) { ++reports; });
    bool threw = false;
    std::thread other([&] {
        try {
            QT::ReportContractViolation("x", "file.cpp", 9);
        } catch (const tessel::ContractViolation& e) {
            threw = e.Report().condition == "x";
        }
    });
    other.join();
    EXPECT_TRUE(threw);
    EXPECT_EQ(reports, 0);
    // The previous handler comes back from the call that replaces it.
    tessel::config::ContractHandler previous = tessel::config::SetThreadContractHandler({});
    ASSERT_TRUE(static_cast<bool>(previous));
    previous(tessel::ContractReport());
    EXPECT_EQ(reports, 1);
}
