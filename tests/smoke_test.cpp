// SPDX-License-Identifier: Apache-2.0
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace fixture;

TEST(Smoke, MinimalMovieParses) {
    auto r = ParseMoov(Moov({Trak(TrackParts())}));
    ASSERT_EQ(r.result, QT::kSuccess);
    EXPECT_EQ(r.movie->GetTrackCount(), 1u);
    EXPECT_EQ(r.movie->GetTimeScale(), 600u);
    auto track = r.movie->GetTrack(0);
    EXPECT_EQ(track->GetTrackMediaType(), QT::kVideoMediaType);
    // The track taken above adds no count to the movie: `r.movie` is its single holder, even while
    // a track from it is in use.
    EXPECT_EQ(RefCountOf(r.movie.get()), 1);
}
