// labels.cpp: the table of label names, expanded from the one label list in labels.h, for
// dumps of compiled code, histograms and tests.

#include "labels.h"

#define ZORV_LABEL_NAME(name, words) #name,
const char *const gLabelNames[kNumLabels] = {ZORV_LABELS(ZORV_LABEL_NAME)};
#undef ZORV_LABEL_NAME
