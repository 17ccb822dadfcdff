// The owner of C handles frees each handle exactly once, and never its empty value.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/handle.h"

namespace {

std::vector<int> freed;

void free_handle(int value) {
    freed.push_back(value);
}

using Owner = tavrune::platform::Handle<int, &free_handle, -1>;

TEST(Handle, FreesEachHandleOnceAndNeverTheEmptyValue) {
    freed.clear();
    {
        Owner empty;
        Owner zero(0);  // a valid descriptor, unlike the empty value
        EXPECT_FALSE(empty);
        EXPECT_TRUE(zero);
    }
    EXPECT_EQ(freed, std::vector<int>{0});

    freed.clear();
    {
        Owner first(1);
        Owner moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), 1);

        Owner other(2);
        other = std::move(moved);  // the handle held before is freed at once
        EXPECT_EQ(freed, std::vector<int>{2});
        EXPECT_EQ(other.get(), 1);

        other.reset(3);
        EXPECT_EQ(freed, (std::vector<int>{2, 1}));

        Owner given_up(4);
        EXPECT_EQ(given_up.release(), 4);
        EXPECT_FALSE(given_up);
    }
    EXPECT_EQ(freed, (std::vector<int>{2, 1, 3}));
}

}  // namespace
