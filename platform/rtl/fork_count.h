#pragma once
// How many forks made this process: 0 in the program itself, one more in each
// child forked since the first call. Something that holds a thread or a
// descriptor it shares with the process it was made in (an X connection, a
// lock) keeps the count it was made at: met again in a forked child, which has
// none of the parent's other threads and shares its descriptors, it leaves
// them to the parent.
//
// Counted from the first call on, so the count must be taken when such a thing
// is made, before any fork it is to outlive.
unsigned ForksSinceStart();
