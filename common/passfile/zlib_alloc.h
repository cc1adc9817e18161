#pragma once
// zlib keeps recent plaintext in its window: streams that see plaintext
// allocate through these, which wipe the memory before it is freed.

#include <zlib.h>

namespace cv {

voidpf WipingZlibAlloc(voidpf opaque, uInt items, uInt size);
void WipingZlibFree(voidpf opaque, voidpf address);

}  // namespace cv
