#pragma once
// The desktop's clipboard and our clipboard store kept as one, for the Qt back
// end: what the program copies is offered to other programs, and what they
// copy reaches the store.

// Hears the desktop's changes and mirrors the store from here on; the
// application must exist.
void AttachDesktopClipboard();
// Stops mirroring and waits for the pictures being encoded for other programs;
// while the application still exists.
void DetachDesktopClipboard();
