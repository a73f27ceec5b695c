/*
 * Checks how QzBlob owns its byte array: which operations write into the array in use, which
 * replace it and which drop it. Two helpers turn byte vectors into blobs and back, and the case
 * tables run each operation on a fresh blob, then compare bytes, size and array address. Size 0
 * covers two states that compare equal and differ only in the pointer: no array, as after
 * construction, a move or a failed allocation, and an empty array, as after setting zero bytes.
 * The allocation test arms a single failure, so everything it needs must be built before that
 * call.
 */
#include "AllocationCounter.h"
#include "qz_sdk_common.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The result is a copy, so it stays valid when the blob changes. Both empty states give an empty
// vector, which is why the cases check the pointer separately.
Bytes bytesOf(const QzBlob& blob)
{
    if (blob.getSize() == 0)
        return {};
    return Bytes(blob.getData(), blob.getData() + blob.getSize());
}

// An empty vector gives a blob with an empty array here, not one without an array.
QzBlob blobOf(const Bytes& bytes)
{
    QzBlob blob;
    blob.setValueRaw(bytes.size(), bytes.data());
    return blob;
}

TEST(QzBlob, StartsEmptyWithoutArray)
{
    const QzBlob a, b;
    EXPECT_EQ(a.getSize(), 0);
    EXPECT_EQ(a.getData(), nullptr);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.compare(nullptr, 0));
}

// Each case runs operations on a blob holding a, b, c and states the outcome, including
// whether the array that held a, b, c is still the one in use.
struct OperationCase {
    const char* name;
    std::function<void(QzBlob&)> run;
    Bytes expected;
    // Compares addresses only. An operation can keep the array while changing its size or its
    // bytes.
    bool sameArray;
    // Separates an empty array from none, which the size alone cannot do.
    bool hasArray;
};

TEST(QzBlob, OperationsKeepOrReplaceTheArray)
{
    const Bytes abc{'a', 'b', 'c'};
    // Shrinking stays in the array, even down to 0, while setting a different number of bytes
    // replaces it. In the case that copies from its own bytes, the source pointer lies inside the
    // old array, so those bytes must be read before that array is freed.
    const OperationCase cases[] = {
        {"same size overwrites in place", [](QzBlob& b) { b.setValueRaw(3, "xyz"); }, {'x', 'y', 'z'}, true, true},
        {"other size replaces", [](QzBlob& b) { b.setValueRaw(4, "wxyz"); }, {'w', 'x', 'y', 'z'}, false, true},
        {"no bytes give an empty array", [](QzBlob& b) { b.setValueRaw(0, nullptr); }, {}, false, true},
        {"shrink keeps the first bytes", [](QzBlob& b) { b.resize(2); }, {'a', 'b'}, true, true},
        {"resize to the size changes nothing", [](QzBlob& b) { b.resize(3); }, {'a', 'b', 'c'}, true, true},
        {"resize to 0 keeps the array", [](QzBlob& b) { b.resize(0); }, {}, true, true},
        {"negative resize changes nothing", [](QzBlob& b) { b.resize(-1); }, {'a', 'b', 'c'}, true, true},
        {"from its own bytes", [](QzBlob& b) { b.setValueRaw(2, b.getData() + 1); }, {'b', 'c'}, false, true},
        {"assigned no bytes", [](QzBlob& b) { b = QzBlob(); }, {}, false, false},
        {"assigned an empty array",
         [](QzBlob& b) {
             // Assignment carries over which kind of empty the source is: an empty array yields an
             // array, while a default blob in the case above yields a null pointer.
             QzBlob empty;
             empty.setValueRaw(0, nullptr);
             b = empty;
         },
         {}, false, true},
        {"assigned itself",
         [](QzBlob& b) {
             QzBlob& self = b;
             b = self;
         },
         {'a', 'b', 'c'}, true, true},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        QzBlob blob = blobOf(abc);
        // Kept only as an address to compare. Once an operation has replaced the array this
        // pointer dangles and must not be read.
        const uint8_t* before = blob.getData();
        c.run(blob);
        EXPECT_EQ(bytesOf(blob), c.expected);
        EXPECT_EQ(blob.getSize(), int32_t(c.expected.size()));
        EXPECT_EQ(blob.getData() == before, c.sameArray);
        EXPECT_EQ(blob.getData() != nullptr, c.hasArray);
    }
}

TEST(QzBlob, GrowingReplacesTheArray)
{
    QzBlob blob = blobOf({'a', 'b', 'c'});
    blob.resize(2);
    const uint8_t* shrunk = blob.getData();
    // The array once held three bytes, but after the shrink to 2 a resize to 3 still moves to a
    // new one: room given up by shrinking is not reused.
    blob.resize(3);
    EXPECT_EQ(blob.getSize(), 3);
    EXPECT_NE(blob.getData(), shrunk);
}

struct EqualityCase {
    const char* name;
    QzBlob a, b;
    bool equal;
};

TEST(QzBlob, ComparesSizeThenBytes)
{
    // Together with a default blob this makes three ways to be empty: no array, an array made for
    // zero bytes, and a one-byte array shrunk to 0. The table expects them to be equal.
    QzBlob emptyArray;
    emptyArray.setValueRaw(0, nullptr);
    QzBlob shrunkToZero = blobOf({'q'});
    shrunkToZero.resize(0);
    const EqualityCase cases[] = {
        {"same bytes", blobOf({'a', 'b', 'c'}), blobOf({'a', 'b', 'c'}), true},
        {"one byte shorter", blobOf({'a', 'b', 'c'}), blobOf({'a', 'b'}), false},
        {"last byte differs", blobOf({'a', 'b', 'c'}), blobOf({'a', 'b', 'd'}), false},
        {"first byte differs", blobOf({'a', 'b', 'c'}), blobOf({'z', 'b', 'c'}), false},
        {"no array and an empty array", QzBlob(), emptyArray, true},
        {"empty array and a shrunk one", emptyArray, shrunkToZero, true},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality is checked in both directions, against its negation and against compare on the
        // raw bytes, so the four answers cannot drift apart.
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a.compare(c.b.getData(), c.b.getSize()), c.equal);
    }
}

TEST(QzBlob, CompareNeedsTheExactCount)
{
    const QzBlob abc = blobOf({'a', 'b', 'c'});
    EXPECT_TRUE(abc.compare("abc", 3));
    // A matching prefix is not enough: two equal bytes against a blob of three still count as
    // different.
    EXPECT_FALSE(abc.compare("abc", 2));
    EXPECT_FALSE(abc.compare("abcd", 4));
    EXPECT_FALSE(abc.compare("abd", 3));
    EXPECT_FALSE(abc.compare("abc", -1));
    EXPECT_FALSE(QzBlob().compare(nullptr, -1)) << "a negative count never matches, not even an empty blob";
    EXPECT_TRUE(QzBlob().compare(nullptr, 0));
}

TEST(QzBlob, CopiesOwnTheirArraysAndMovesTransferThem)
{
    QzBlob original = blobOf({'a', 'b', 'c'});
    QzBlob copy(original);
    EXPECT_NE(copy.getData(), original.getData());
    EXPECT_EQ(bytesOf(copy), bytesOf(original));
    QzBlob assigned = blobOf({'x'});
    assigned = original;
    EXPECT_NE(assigned.getData(), original.getData());
    // Three bytes over three bytes are written in place, so a copy that shared the array would now
    // read x, y, z.
    original.setValueRaw(3, "xyz");
    EXPECT_EQ(bytesOf(copy), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(bytesOf(assigned), (Bytes{'a', 'b', 'c'}));

    const uint8_t* array = original.getData();
    QzBlob moved(std::move(original));
    // A move hands over the array itself, so the address is the same before and after and no bytes
    // are copied.
    EXPECT_EQ(moved.getData(), array);
    EXPECT_EQ(original.getSize(), 0); // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_EQ(original.getData(), nullptr);
    QzBlob target = blobOf({'q'});
    // The target already owns an array for q, which the moved one replaces.
    target = std::move(moved);
    EXPECT_EQ(target.getData(), array);
    EXPECT_EQ(bytesOf(target), (Bytes{'x', 'y', 'z'}));
}

TEST(QzBlob, FailedAllocationLeavesItEmpty)
{
    using Run = std::function<void(QzBlob&, const QzBlob&)>;
    // The new sizes 5 and 10 differ from the current 3. An operation that kept the size would
    // write in place, allocate nothing and never throw.
    const std::pair<const char*, Run> cases[] = {
        {"setValueRaw", [](QzBlob& b, const QzBlob&) { b.setValueRaw(5, "12345"); }},
        {"resize", [](QzBlob& b, const QzBlob&) { b.resize(10); }},
        {"assignment", [](QzBlob& b, const QzBlob& source) { b = source; }},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        QzBlob blob = blobOf({'a', 'b', 'c'});
        const QzBlob source = blobOf({'1', '2', '3', '4', '5'});
        // Armed only after blob and source exist, since building them allocates too and would use
        // up the failure.
        allocation_counter::failNext();
        EXPECT_THROW(run(blob, source), std::bad_alloc);
        // The old bytes are given up on failure. Size and pointer are reset together, so no size
        // is left without an array behind it.
        EXPECT_EQ(blob.getSize(), 0);
        EXPECT_EQ(blob.getData(), nullptr);
        blob.setValueRaw(2, "ok"); // still usable, and safe to destroy
        EXPECT_EQ(bytesOf(blob), (Bytes{'o', 'k'}));
    }
}

} // namespace
