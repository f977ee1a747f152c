// empty for now
#include <gtest/gtest.h>
