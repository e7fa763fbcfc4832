/*
 * Pins the contract of QN_ErrorToString: the message comes back through the second argument while
 * the return value tells whether the call worked, so an unknown code still counts as success with
 * a generic text.
 */
#include <gtest/gtest.h>

#include <climits>

#include "Quarn/Quarn.h"

TEST(QNErrorToString, MessageOfEveryCode) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Success!"},
        {1, "Invalid handle!"},
        {2, "File type no supported!"},
        {3, "Stream type no supported!"},
        {4, "Create thread failed!"},
        {5, "Close thread failed!"},
        {6, "Null parameters"},
        {7, "Index out of range"},
        {8, "File size is 0"},
        {9, "File bad formatted!"},
        {10, "File read error!"},
        {11, "File open error!"},
        {12, "Buffer inside dll is overflow!"},
        {13, "System is out of memory!"},
        {14, "list is empty"},
        {15, "IVS version is wrong!"},
        {16, "Unknown error!"},
        {17, "Unknown error!"},
        {18, "Unknown error!"},
        {19, "Unknown error!"},
        {20, "Unknown error!"},
        {255, "Unknown error!"},
        {-1, "Unknown error!"},
        {INT_MAX, "Unknown error!"},
        {INT_MIN, "Unknown error!"},
    };
    for (const Case& c : cases) {
        // Starts as null each round, so a call that reports success without setting the output is
        // caught before the text is compared.
        const char* text = nullptr;
        EXPECT_EQ(QN_ErrorToString(c.code, &text), QN_SUCCESS) << c.code;
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(QNErrorToString, NullOutputAnswersParameterError) {
    EXPECT_EQ(QN_ErrorToString(0, nullptr), QN_ERROR_PARAMETER);
    // The null check holds for a code without its own message as well.
    EXPECT_EQ(QN_ErrorToString(99, nullptr), QN_ERROR_PARAMETER);
}

TEST(QNErrorToString, MessagesAreStaticStrings) {
    const char* first = nullptr;
    const char* second = nullptr;
    ASSERT_EQ(QN_ErrorToString(QN_ERROR_LIST_EMPTY, &first), QN_SUCCESS);
    ASSERT_EQ(QN_ErrorToString(QN_ERROR_LIST_EMPTY, &second), QN_SUCCESS);
    // Compares the two addresses, not the characters: equal text in separate buffers would fail.
    EXPECT_EQ(first, second);
}
