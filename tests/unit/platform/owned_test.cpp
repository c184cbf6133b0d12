// The one owner of native resources: each value it held is given back exactly once, and
// the value that owns nothing never is.
#include "platform/owned.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvella::platform {
namespace {

std::vector<int> released;
void give_back(int v) { released.push_back(v); }
int none() { return -7; }

using Fd = Owned<int, &give_back, -1>;

TEST(Owned, EachValueIsGivenBackOnceAndNoneNever) {
  released.clear();
  {
    Fd a(3);
    Fd b(std::move(a));  // moved: only b gives 3 back
    EXPECT_FALSE(a);
    EXPECT_EQ(a.get(), -1);
    EXPECT_TRUE(b);
    Fd c(4);
    c = std::move(b);  // c's 4 goes now, 3 moves on
    EXPECT_EQ(released, std::vector<int>{4});
    c.reset(5);
    EXPECT_EQ(released, (std::vector<int>{4, 3}));
    EXPECT_EQ(c.release(), 5);  // handed on, not given back
    EXPECT_FALSE(c);
    Fd d(0);  // a descriptor of 0 is a real one
    EXPECT_TRUE(d);
    *d.out() = 6;  // 0 given back before the call fills it
    Fd empty;
    Fd invalid(-1);
  }
  EXPECT_EQ(released, (std::vector<int>{4, 3, 0, 6}));
}

TEST(Owned, NoneMayBeAFunctionOrTheTypesDefault) {
  released.clear();
  {
    Owned<int, &give_back, &none> a;
    EXPECT_EQ(a.get(), -7);
    EXPECT_FALSE(a);
    Owned<int, &give_back, &none> b(0);
    EXPECT_TRUE(b);
    Owned<int, &give_back> c;  // T{}: 0 owns nothing
    EXPECT_FALSE(c);
    c.reset(-1);
  }
  EXPECT_EQ(released, (std::vector<int>{-1, 0}));
}

}  // namespace
}  // namespace corvella::platform
