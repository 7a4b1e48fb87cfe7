// heap.cpp: the Glulx heap. For now it never becomes active, so memory resizing and
// restart see an empty heap.

#include "heap.h"

int heap_is_active(void) { return 0; }

void heap_clear(void) {}
