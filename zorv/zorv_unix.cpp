// zorv_unix.cpp: the interpreter's side of the console start-up, and fatalError, the one
// way the interpreter half reports an unrecoverable condition.

#include <stdio.h>
#include <stdlib.h>

#include "zorv.h"

void fatalError(const char *msg) {
    fprintf(stderr, "*** fatal error: %s ***\n", msg);
    exit(1);
}
