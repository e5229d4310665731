// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point of every test executable: the Qt application object the test needs
// (fonts, text layout, widgets and event loops all want one), then GoogleTest.
// TESSALOOM_TEST_APP picks the kind: 0 none, 1 QCoreApplication, 2 QGuiApplication,
// 3 QApplication.
#if TESSALOOM_TEST_APP == 3
#include <QApplication>
#elif TESSALOOM_TEST_APP == 2
#include <QGuiApplication>
#elif TESSALOOM_TEST_APP == 1
#include <QCoreApplication>
#endif

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
#if TESSALOOM_TEST_APP == 3
    QApplication app(argc, argv);
#elif TESSALOOM_TEST_APP == 2
    QGuiApplication app(argc, argv);
#elif TESSALOOM_TEST_APP == 1
    QCoreApplication app(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
