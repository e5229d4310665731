#include "record/RecordFile.h"

#include <gtest/gtest.h>

using namespace tessaloom;

TEST(RecordFile, Placeholder) { EXPECT_TRUE(RecordFile::decode("{}").has_value() == false); }
