#pragma once
// The framework's pseudo-random generator: one 32-bit seed shared by the
// program, stepped as a linear congruence, so that a seed set by the caller
// gives the same sequence on every run.
#include <cstdint>

// The seed; setting it starts a known sequence.
extern uint32_t RandSeed;
// A number 0 <= r < range; 0 when range is 0 or negative.
int32_t Random(int32_t range);
// A number 0 <= r < 1.
double Random();
// Seeds from the clock.
void Randomize();

// The same sequence on a seed of the caller's own, for work split over
// threads: RandomFrom steps `seed` as Random steps RandSeed, and SeedAfter
// gives the seed `steps` steps on, so that each part starts where the
// sequence would be when it comes to that part.
int32_t RandomFrom(uint32_t& seed, int32_t range);
uint32_t SeedAfter(uint32_t seed, uint64_t steps);
