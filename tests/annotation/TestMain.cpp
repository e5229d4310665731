#include <QGuiApplication>

#include <gtest/gtest.h>

// Fonts and text layout need the application object, so these tests bring their own
// entry point instead of GoogleTest's.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
