#pragma once
// The picture classes of this folder in the picture registry: .png, .gif,
// .psd/.pdd, .xbm, .xpm, .wbmp, .jp2/.j2k/.jpc and .pcx files open with them,
// and the "GIF Image" clipboard format reads as a GIF picture. The program's
// start-up calls RegisterPictureClasses (a second call changes nothing) and
// UnregisterPictureClasses takes every one of them back.
void RegisterPictureClasses();
void UnregisterPictureClasses();
