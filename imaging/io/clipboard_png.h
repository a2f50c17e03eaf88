#pragma once
// The PNG other programs paste when the program copied a picture: made from
// the library's raw clipboard format, with its alpha, and made fast, since a
// person pasting elsewhere waits for it.
#include <cstddef>
#include <cstdint>
#include <vector>

class TIEBitmap;

// RGB, or RGBA when the bitmap's alpha channel is not all opaque; 8 bits a
// sample, each row filtered "up", the lowest deflate level, made on the
// worker threads. Empty for an empty bitmap.
std::vector<uint8_t> QuickPng(TIEBitmap& bitmap);
// The picture of a raw clipboard block as QuickPng writes it; empty when the
// block is not a picture the raw reader takes.
std::vector<uint8_t> RawPictureAsPng(const uint8_t* data, size_t size);
