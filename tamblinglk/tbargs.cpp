// tbargs.cpp: what the entry points of zorv and zorv-remote share in reading a command line:
// the report of a bad argument, the reading of a number, and the layout of the usage
// listing's option lines.

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tamblinglk.h"

void gli_bad_argument(const char *format, ...) {
    fprintf(stderr, "%s: ", gli_program_name);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

bool gli_parse_decimal(const char *s, unsigned long long min, unsigned long long max,
                       unsigned long long *out) {
    if (*s == '\0') return false;
    unsigned long long value = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + unsigned(*s - '0');
        if (value > max) return false;
    }
    if (value < min) return false;
    *out = value;
    return true;
}

void gli_print_option_line(FILE *out, const char *name, const char *value, const char *help) {
    // Two spaces, the option in a column of kColumn, its help; an option too wide for the
    // column has its help on the next line, at the column.
    constexpr int kColumn = 20;
    char shown[64];
    snprintf(shown, sizeof shown, "%s%s%s", name, value ? " " : "", value ? value : "");
    if (strlen(shown) >= size_t(kColumn))
        fprintf(out, "  %s\n  %-*s%s\n", shown, kColumn, "", help);
    else
        fprintf(out, "  %-*s%s\n", kColumn, shown, help);
}
