// Schema nodes: children by exact name, an existing child kept, absent callbacks answering 0.
#include <gtest/gtest.h>

#include "AllocationFailure.h"
#include "pattern/TagMeta.h"

namespace {

int AnswerOne(int, void*) { return 1; }
int AnswerTwo(int, void*) { return 2; }
int TextThree(XmlText, void*) { return 3; }

TEST(TagMeta, ChildrenAreFoundByExactNameAndAnExistingChildIsKept) {
    int context = 0;
    const int64_t before = allocfail::LiveBlocks();
    {
        TagMetaRoot root(new TagMeta(&context, nullptr, nullptr, nullptr));
        TagMeta* file = root->AddChild(L"File", &AnswerOne, nullptr, nullptr);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(1u, file->ReferenceCount());
        // The same name again: the first node and its callbacks stay.
        EXPECT_EQ(file, root->AddChild(L"File", &AnswerTwo, &TextThree, nullptr));
        EXPECT_EQ(1, file->CallEnterLeave(1));
        EXPECT_EQ(0, file->CallText(L"x"));  // absent callback
        EXPECT_EQ(file, root->FindChild(L"File"));
        EXPECT_EQ(nullptr, root->FindChild(L"file"));
        EXPECT_EQ(nullptr, root->FindChild(L"Fil"));
        TagMeta* version = file->AddChild(L"Version", nullptr, &TextThree, nullptr);
        EXPECT_EQ(3, version->CallText(L"1"));
        EXPECT_EQ(0, root->CallEnterLeave(1));
    }
    // Releasing the root frees every node.
    EXPECT_EQ(before, allocfail::LiveBlocks());
}

TEST(TagMeta, NodeWithoutContextAnswersZero) {
    TagMetaRoot root(new TagMeta(nullptr, &AnswerTwo, &TextThree, nullptr));
    EXPECT_EQ(0, root->CallEnterLeave(1));
    EXPECT_EQ(0, root->CallText(L"x"));
    EXPECT_EQ(0, root->CallAttribute(L"n", L"v"));
}

}  // namespace
