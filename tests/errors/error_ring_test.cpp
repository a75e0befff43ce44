// The ring of 128 records: refusal when full, oldest-first order, wrap-around and reset.
#include "errors/error_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Checks CErrorRing on its own by putting in numbered records and comparing what comes out. The
// number decides the fields of its record, so the expected record is rebuilt from the number at
// fetch time and compared byte for byte. PutRange and GetRange do this for runs of numbers, and
// the slot and count getters show where the ring stands after filling, wrapping and a reset.
ERROR_RECORD Numbered(std::uint32_t dwNumber)
{
    ERROR_RECORD record;
    std::memset(&record, 0, sizeof(record));
    record.dwCode = dwNumber;
    record.ftTime = 0x0102030405060708ull + dwNumber;
    record.dwReserved = ~dwNumber;
    std::memset(record.szMessage, 'a' + static_cast<int>(dwNumber % 26), sizeof(record.szMessage));
    std::memset(record.szFunction, 'A' + static_cast<int>(dwNumber % 26), sizeof(record.szFunction));
    return record;
}

class ErrorRingTest : public ::testing::Test {
protected:
    void PutRange(std::uint32_t dwFirst, std::uint32_t dwCount)
    {
        for (std::uint32_t i = dwFirst; i < dwFirst + dwCount; ++i) {
            const ERROR_RECORD record = Numbered(i);
            ASSERT_EQ(1, m_pRing->Put(&record)) << "record " << i;
        }
    }
    // Each record must come back byte for byte, in the order it went in.
    void GetRange(std::uint32_t dwFirst, std::uint32_t dwCount)
    {
        for (std::uint32_t i = dwFirst; i < dwFirst + dwCount; ++i) {
            ERROR_RECORD record;
            ASSERT_EQ(1, m_pRing->Get(&record)) << "record " << i;
            const ERROR_RECORD expected = Numbered(i);
            ASSERT_EQ(0, std::memcmp(&expected, &record, sizeof(record))) << "record " << i;
        }
    }

    std::unique_ptr<CErrorRing> m_pRing = std::make_unique<CErrorRing>();
};

TEST_F(ErrorRingTest, FullRingRefusesTheNextRecordAndKeepsTheOldOnes)
{
    PutRange(0, ERR_RING_SIZE);
    const ERROR_RECORD extra = Numbered(999);
    EXPECT_EQ(0, m_pRing->Put(&extra));
    EXPECT_EQ(ERR_RING_SIZE, m_pRing->GetCount());
    // 128 puts bring the write slot round to 0, where the read slot also stands. Equal slots thus
    // occur in a full and in an empty ring, and only the count tells them apart.
    EXPECT_EQ(0u, m_pRing->GetWriteSlot());
    GetRange(0, ERR_RING_SIZE);

    ERROR_RECORD record;
    std::memset(&record, 0x5A, sizeof(record));
    EXPECT_EQ(0, m_pRing->Get(&record));
    EXPECT_EQ(0x5A5A5A5Au, record.dwCode) << "an empty ring leaves the buffer alone";
}

TEST_F(ErrorRingTest, WrapsAroundAfterHundredInAndOut)
{
    PutRange(0, 100);
    GetRange(0, 100);
    EXPECT_EQ(100u, m_pRing->GetReadSlot());
    EXPECT_EQ(100u, m_pRing->GetWriteSlot());
    EXPECT_EQ(0u, m_pRing->GetCount());

    PutRange(100, ERR_RING_SIZE);  // the write slot wraps from 127 to 0
    EXPECT_EQ(ERR_RING_SIZE, m_pRing->GetCount());
    // 100 + 128 is 228, which wraps to slot 100 again, where the oldest record lies.
    EXPECT_EQ(100u, m_pRing->GetWriteSlot());
    const ERROR_RECORD extra = Numbered(999);
    EXPECT_EQ(0, m_pRing->Put(&extra));
    GetRange(100, ERR_RING_SIZE);
    EXPECT_EQ(100u, m_pRing->GetReadSlot());
}

TEST_F(ErrorRingTest, ResetMakesHeldRecordsUnreachable)
{
    PutRange(0, 5);
    m_pRing->Reset();
    EXPECT_EQ(0u, m_pRing->GetCount());
    EXPECT_EQ(0u, m_pRing->GetReadSlot());
    EXPECT_EQ(0u, m_pRing->GetWriteSlot());
    ERROR_RECORD record;
    EXPECT_EQ(0, m_pRing->Get(&record));
    // Other numbers than before the reset, so an old record coming back would fail the comparison.
    PutRange(10, 2);
    GetRange(10, 2);
}

}  // namespace
