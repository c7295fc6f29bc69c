/*
 * Checks the pure booking-time helpers: hours given as a fraction become whole minutes by rounding
 * the total, and that minute count drives the clock time, its text, the stored slot and the
 * conflict test. Durations are clamped before storing. Stored slots are half-open minute
 * intervals, so slots that only touch never clash.
 */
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

// For 18.999 the total is 1139.94 minutes, which rounds to 1140 and so reads 19:00 rather than
// 18:59 plus 60 minutes; 18.991 gives 1139.46, which rounds to 1139 and reads 18:59.
TEST_P(ClockTimes, MinutesComeFromTheRoundedTotal) {
  const ClockTime t = clock_time_of(GetParam().start);
  EXPECT_EQ(t.hour, GetParam().hour);
  EXPECT_EQ(t.minute, GetParam().minute);
  EXPECT_EQ(clock_text_of(GetParam().start), GetParam().text);
}

// The last case gives -30 minutes, read as hour -1 plus 30 minutes, so the minute stays within 0
// to 59 even before midnight.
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

// Each interval is {start minute, duration}; an end equal to the other interval's start is no
// overlap, in either order.
TEST(BookingIntervals, TouchingNeverConflicts) {
  EXPECT_FALSE(intervals_conflict({18 * 60, 60}, {19 * 60, 60}));
  EXPECT_FALSE(intervals_conflict({20 * 60, 60}, {19 * 60, 60}));
  EXPECT_TRUE(intervals_conflict({18 * 60 + 30, 60}, {19 * 60, 60}));
  EXPECT_TRUE(intervals_conflict({19 * 60, 30}, {18 * 60, 120}));
  EXPECT_TRUE(intervals_conflict({18 * 60 + 59, 60}, {18 * 60, 60}));  // one minute overlaps
  // 18.9995 h is stored 19:00 and only touches 18:00 to 19:00.
  EXPECT_FALSE(intervals_conflict(stored_slot_of({"c", "d", 18.9995, 1}).minutes, {18 * 60, 60}));
}

struct StoredCase {
  double start, hours;
  std::int64_t start_minutes, minutes, whole_hours;
};

class StoredSlots : public ::testing::TestWithParam<StoredCase> {};

// Whole hours are expected as the minutes rounded up: 90 gives 2, 31 gives 1 and 360 gives 6.
TEST_P(StoredSlots, AreTheRoundedMinutes) {
  const StoredSlot slot = stored_slot_of({"c", "2030-03-11", GetParam().start, GetParam().hours});
  EXPECT_EQ(slot.court_id, "c");
  EXPECT_EQ(slot.date, "2030-03-11");
  EXPECT_EQ(slot.minutes.start, GetParam().start_minutes);
  EXPECT_EQ(slot.minutes.duration, GetParam().minutes);
  EXPECT_EQ(whole_hours_of_minutes(slot.minutes.duration), GetParam().whole_hours);
}

// 18.25 h is 1095 minutes, and 1.0001 h is 60.006 minutes, which rounds to 60 and one hour; the
// third case lands on 1080.5 and 30.5 minutes, and both are rounded up.
INSTANTIATE_TEST_SUITE_P(Requests, StoredSlots,
                         ::testing::Values(StoredCase{18.25, 1.5, 1095, 90, 2}, StoredCase{18.999, 1, 1140, 60, 1},
                                           StoredCase{18.008333333333333, 0.5083333333333333, 1081, 31, 1},
                                           StoredCase{8, 0.5, 480, 30, 1}, StoredCase{8, 6, 480, 360, 6},
                                           StoredCase{8, 1.0001, 480, 60, 1}));

TEST(StoredStart, ReadsBackAsHours) {
  EXPECT_EQ(stored_start_hours(clock_time_of(18.999)), 19.0);
  EXPECT_EQ(stored_start_hours(clock_time_of(18.25)), 18.25);
  EXPECT_EQ(stored_start_hours(clock_time_of(18.5)), 18.5);
}

TEST(BookingRounding, SaturatesAndRoundsHalfAwayFromZero) {
  EXPECT_EQ(round_saturating(2.5), 3);
  EXPECT_EQ(round_saturating(-2.5), -3);
  EXPECT_EQ(round_saturating(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_saturating(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace kv
