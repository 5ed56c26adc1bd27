#pragma once
// The headset library's check of a chunk payload before a stream is walked: a pass-through command
// must leave room for the chip's 62-byte answer.
#include <cstdint>

bool HeadsetChunkFits(uint32_t type, const unsigned char* payload, uint32_t length);
