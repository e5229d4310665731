// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fixture of the capture tests on an X server.

#include "Printers.h"
#include "RegionDrag.h"
#include "XPattern.h"

#include "capture/CaptureService.h"
#include "capture/RegionView.h"
#include "capture/RegionWindow.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace tessaloom::test {

// The X11 backend on a root window painted with the test pattern, and a capture service
// over it. `x` stays connected for tests that put windows of their own on the screen.
class PatternScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TESSALOOM_SCREEN_BACKEND", "x11");
        backend = ScreenBackend::create();
        ASSERT_EQ(backend->name(), "x11");
        paintRootPattern(x.get());
        service = std::make_unique<CaptureService>(*backend);
    }

    struct Disconnect {
        void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> x{xcb_connect(nullptr, nullptr)};
    std::unique_ptr<ScreenBackend> backend;
    std::unique_ptr<CaptureService> service;
};

} // namespace tessaloom::test
