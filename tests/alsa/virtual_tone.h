// What the virtual card plays on each (board, channel), and the check that a captured file's
// channels are the ones asked for, in the order asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audcap/audcap.h"
#include "audcap/virtual_card.h"
#include "sound_file.h"

struct BOARD_CHANNEL {
    std::uint32_t dwBoard;
    std::uint32_t dwChannel;
};

// The frequency of the virtual card's tone on (board, channel), as virtual_card.h documents it.
inline double VirtualToneHz(std::uint32_t dwBoard, std::uint32_t dwChannel)
{
    return AUDCAP_VCARD_SIGNAL_FREQ(dwBoard, dwChannel);
}

// Channels 0 to dwCount - 1 of one board.
inline std::vector<BOARD_CHANNEL> FirstChannels(std::uint32_t dwBoard, std::uint32_t dwCount)
{
    std::vector<BOARD_CHANNEL> vec;
    for (std::uint32_t dw = 0; dw < dwCount; ++dw) {
        vec.push_back({dwBoard, dw});
    }
    return vec;
}

// Every channel of the file carries, whole, the tone of the (board, channel) at its place, and
// more strongly than any other channel's tone.
inline void ExpectVirtualChannels(const SOUND_FILE& sound, const std::vector<BOARD_CHANNEL>& vecExpected)
{
    ASSERT_EQ(sound.vecChannels.size(), vecExpected.size());
    for (std::size_t i = 0; i < vecExpected.size(); ++i) {
        const std::string strWhere = "channel " + std::to_string(i) + " (board " + std::to_string(vecExpected[i].dwBoard) +
                                     ", channel " + std::to_string(vecExpected[i].dwChannel) + ")";
        const std::vector<double>& vecSamples = sound.vecChannels[i];
        // A sine of three quarters of full scale that runs on across the periods.
        const double dOwnHz = VirtualToneHz(vecExpected[i].dwBoard, vecExpected[i].dwChannel);
        const double dOwn = ToneAmplitude(vecSamples, dOwnHz, sound.nRate);
        EXPECT_GT(dOwn, 0.6) << strWhere << " does not carry its tone of " << dOwnHz << " Hz whole";
        for (std::uint32_t dwBoard = 0; dwBoard < AUD_BOARDS_MAX; ++dwBoard) {
            for (std::uint32_t dwChannel = 0; dwChannel < AUD_CHANNELS_PER_BOARD; ++dwChannel) {
                const double dOtherHz = VirtualToneHz(dwBoard, dwChannel);
                if (dOtherHz != dOwnHz) {
                    EXPECT_GT(dOwn, 4 * ToneAmplitude(vecSamples, dOtherHz, sound.nRate))
                        << strWhere << " carries the tone of board " << dwBoard << ", channel " << dwChannel;
                }
            }
        }
    }
}
