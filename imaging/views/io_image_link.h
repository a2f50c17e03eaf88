#pragma once
// The framework's image control attached to the input/output component: what
// the component loads shows in the control, and freeing the control detaches it.
#include "imaging/io/image_lib_io.h"
#include "imaging/views/proc_image_link.h"

// Lays io's working bitmap over the control's picture bitmap, forgetting an
// attached view; nil empties the working bitmap.
void SetAttachedTImage(TImageLibIO& io, TImage* image);
// The image control io loads into; nil when it works on something else.
TImage* AttachedTImage(const TImageLibIO& io);
