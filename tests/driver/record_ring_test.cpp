// The simulated driver's record ring: limit, order, wrap-around and the untouched record of
// an empty pop.
#include "driver/record_ring.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs CRecordRing on its own, without a driver or threads, through filling, refusal, emptying and
// wrap-around. Each record pushed carries its number in dwBoard and the complement in dwBytes, so
// that a popped record shows both its place in the order and whether its fields belong together:
// number 1 comes back with 0xFFFFFFFE.
DRIVER_AUDIO_DATA Numbered(std::uint32_t n)
{
    DRIVER_AUDIO_DATA record;
    std::memset(&record, 0, sizeof(record));
    record.dwBoard = n;
    record.dwBytes = ~n;
    return record;
}

TEST(RecordRingTest, HoldsExactly128InOrder)
{
    CRecordRing ring;
    EXPECT_TRUE(ring.IsEmpty());
    for (std::uint32_t i = 0; i < CRecordRing::RECORD_RING_SIZE; ++i) {
        ASSERT_FALSE(ring.IsFull()) << i;
        ASSERT_TRUE(ring.Push(Numbered(i))) << i;
    }
    EXPECT_TRUE(ring.IsFull());
    // A refused push must leave the ring as it was: the count stays 128, and 999 does not turn up
    // in the pops below.
    EXPECT_FALSE(ring.Push(Numbered(999)));
    EXPECT_EQ(128u, ring.GetCount());
    for (std::uint32_t i = 0; i < CRecordRing::RECORD_RING_SIZE; ++i) {
        DRIVER_AUDIO_DATA out;
        ASSERT_TRUE(ring.Pop(&out)) << i;
        EXPECT_EQ(i, out.dwBoard);
        EXPECT_EQ(~i, out.dwBytes);
    }
    EXPECT_TRUE(ring.IsEmpty());
}

TEST(RecordRingTest, EmptyPopLeavesTheRecordAlone)
{
    CRecordRing ring;
    DRIVER_AUDIO_DATA out;
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_FALSE(ring.Pop(&out));
    const unsigned char* pBytes = reinterpret_cast<const unsigned char*>(&out);
    for (std::size_t i = 0; i < sizeof(out); ++i) {
        ASSERT_EQ(0x5A, pBytes[i]) << i;
    }
}

TEST(RecordRingTest, KeepsOrderAcrossWrapAround)
{
    CRecordRing ring;
    std::uint32_t dwNext = 0;
    std::uint32_t dwExpected = 0;
    // 1000 records through the ring with up to 100 waiting: the indices wrap several times.
    while (dwExpected < 1000) {
        while (dwNext < 1000 && ring.GetCount() < 100) {
            ASSERT_TRUE(ring.Push(Numbered(dwNext++)));
        }
        // Taking 37 of 100 leaves 63, so each refill adds 37. As 37 does not divide 128, the wrap
        // falls at changing places in a batch.
        for (int i = 0; i < 37 && !ring.IsEmpty(); ++i) {
            DRIVER_AUDIO_DATA out;
            ASSERT_TRUE(ring.Pop(&out));
            ASSERT_EQ(dwExpected++, out.dwBoard);
        }
    }
    EXPECT_TRUE(ring.IsEmpty());
}

}  // namespace
