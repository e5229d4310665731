#include <QGuiApplication>

#include <gtest/gtest.h>

// The renderer draws with QPainter, which wants the application object for fonts, so
// these tests bring their own entry point.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
