#pragma once
// The half-size picture of a plain Bayer mosaic, straight from LibRaw's unpacked sensor data in
// one pass: each 2x2 block of photosites becomes one pixel (the two greens averaged), with the
// black level taken off, camera white balance, the camera-to-sRGB matrix and the BT.709 curve,
// as LibRaw's own half-size processing does without automatic brightening. It spares the
// full-size working copies that make that processing slower than a thumbnail needs.
#include <libraw/libraw.h>

#include <cstdint>
#include <vector>

// False when the sensor data is not one this handles (no 2x2 Bayer mosaic of three colours, a
// rotated or stretched sensor, no usable white balance); then use LibRaw's processing.
bool HalfSizeRgb8(LibRaw &raw, std::vector<uint8_t> &rgb, int &width, int &height);
