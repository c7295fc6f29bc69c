#include <gtest/gtest.h>

#include <string>

#include "catalogue/booking_slots.h"

namespace kv {
namespace {

struct ClockCase {
  double start;
  std::int64_t hour, minute;
  const char* text;
};

class ClockTimes : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTimes, MinutesComeFromTheRoundedTotal) {
  const ClockTime t = clock_time_of(GetParam().start);
  EXPECT_EQ(t.hour, GetParam().hour);
  EXPECT_EQ(t.minute, GetParam().minute);
  EXPECT_EQ(clock_text_of(GetParam().start), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Starts, ClockTimes,
                         ::testing::Values(ClockCase{18.5, 18, 30, "18:30"}, ClockCase{9, 9, 0, "09:00"},
                                           ClockCase{18.25, 18, 15, "18:15"}, ClockCase{18.999, 19, 0, "19:00"},
                                           ClockCase{18.991, 18, 59, "18:59"}, ClockCase{0.0083, 0, 0, "00:00"},
                                           ClockCase{-0.5, -1, 30, "-1:30"}));

TEST(BookingDurations, AreClampedToHalfAnHourAndSixHours) {
  EXPECT_EQ(clamp_duration(0.2), 0.5);
  EXPECT_EQ(clamp_duration(-3), 0.5);
  EXPECT_EQ(clamp_duration(8), 6);
  EXPECT_EQ(clamp_duration(1.5), 1.5);
}

TEST(BookingIntervals, TouchingNeverConflicts) {
  EXPECT_FALSE(intervals_conflict({18, 1}, {19, 1}));
  EXPECT_FALSE(intervals_conflict({20, 1}, {19, 1}));
  EXPECT_TRUE(intervals_conflict({18.5, 1}, {19, 1}));
  EXPECT_TRUE(intervals_conflict({19, 0.5}, {18, 2}));
  EXPECT_FALSE(intervals_conflict({18.9995, 1}, {18, 1}));  // within the 0.001 h tolerance
}

TEST(BookingRounding, SaturatesAndRoundsHalfAwayFromZero) {
  EXPECT_EQ(round_saturating(2.5), 3);
  EXPECT_EQ(round_saturating(-2.5), -3);
  EXPECT_EQ(round_saturating(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_saturating(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace kv
