#pragma once
// libavutil's logging hooks and its bound on one allocation, declared as C: its headers carry no linkage of
// their own, and a test build that gathers every test file's includes into one
// header would otherwise see them as C++ functions.
extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
