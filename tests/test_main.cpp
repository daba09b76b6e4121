// Test entry: a QApplication exists for every test, since most units are Qt
// objects that need an event loop or a platform plugin. Listing the tests
// (done at build time, without a display) needs none.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
