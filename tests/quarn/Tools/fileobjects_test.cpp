// File objects, their shared handles, the storage adapter through its stand-in, and the
// read cursor.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"
#include "Tools/FileParseContext.h"
#include "Tools/QNSystem.h"

using namespace Kavro::Quarn;

namespace {
typedef IFileManipulate FM;

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xFF);
    return v;
}

std::string ReadAll(IFileManipPtr& f, long piece)
{
    std::string out;
    std::vector<char> buf(static_cast<size_t>(piece));
    for (long n; (n = f->ReadFile(buf.data(), piece)) > 0;) out.append(buf.data(), static_cast<size_t>(n));
    return out;
}

bool IsNullObject(IFileManipPtr& f)
{
    return !f.IsNull() && !f->IsOpen() && f->GetSize() == 1 && std::strcmp(f->GetFileName(), "Null") == 0 &&
           !f->SetPos(0, FM::QN_FILE_BEGIN);
}

bool AdapterLoaded(const char* path)
{
    void* h = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}
}  // namespace

TEST(FileObjects, LocalModesAndFailures)
{
    const std::string path = testutil::TempPath(".bin");
    {
        IFileManipPtr w = CFileFactory::createFileManipObj(path.c_str(), FM::WRITE_ONLY);
        ASSERT_TRUE(w->IsOpen());
        EXPECT_EQ(w->WriteFile("abcdef", 6), 6);
        EXPECT_STREQ(w->GetFileName(), path.c_str());
    }
    struct Case {
        FM::OPEN_MODE mode;
        const char* write;
        const char* after;  // the whole file after the write
    };
    const Case cases[] = {
        {FM::READ_ONLY, nullptr, "abcdef"},
        {FM::READ_WRITE, "XY", "XYcdef"},
        {FM::READ_WRITE_SUPER, "gh", "XYcdefgh"},
        {FM::WRITE_SUPER, "ij", "XYcdefghij"},
        {FM::WRITE_ONLY, "z", "z"},
    };
    for (const Case& c : cases) {
        {
            IFileManipPtr f = CFileFactory::createFileManipObj(path.c_str(), c.mode);
            ASSERT_TRUE(f->IsOpen()) << c.mode;
            if (c.write != nullptr) {
                EXPECT_EQ(f->WriteFile(c.write, static_cast<long>(std::strlen(c.write))),
                          static_cast<long>(std::strlen(c.write)));
            }
        }
        IFileManipPtr r = CFileFactory::createFileManipObj(path.c_str(), FM::READ_ONLY);
        EXPECT_EQ(r->GetSize(), static_cast<int64_t>(std::strlen(c.after))) << c.mode;
        EXPECT_EQ(ReadAll(r, 4), c.after) << c.mode;
        char two[2];
        EXPECT_TRUE(r->SetPos(-1, FM::QN_FILE_END));
        EXPECT_EQ(r->ReadFile(two, 2), 1);
        EXPECT_EQ(two[0], c.after[std::strlen(c.after) - 1]);
        EXPECT_TRUE(r->CloseFile());
        EXPECT_FALSE(r->IsOpen());
        EXPECT_EQ(r->ReadFile(two, 2), 0);
        EXPECT_FALSE(r->CloseFile());
    }

    IFileManipPtr missing = CFileFactory::createFileManipObj((path + ".none").c_str(), FM::READ_ONLY);
    EXPECT_TRUE(IsNullObject(missing));
    IFileManipPtr none = CFileFactory::createFileManipObj(nullptr, FM::READ_ONLY);
    EXPECT_TRUE(IsNullObject(none));
    IFileManipPtr badMode = CFileFactory::createFileManipObj(path.c_str(), static_cast<FM::OPEN_MODE>(9));
    EXPECT_TRUE(IsNullObject(badMode));

    // A storage path opened for writing never reaches the adapter.
    setenv("KAVRO_STORAGE_ADAPTER", FAKE_ADAPTER, 1);
    IFileManipPtr yztWrite = CFileFactory::createFileManipObj("yzt://u:p@127.0.0.1:1/f", FM::WRITE_ONLY);
    EXPECT_TRUE(IsNullObject(yztWrite));
    EXPECT_FALSE(AdapterLoaded(FAKE_ADAPTER));
    unsetenv("KAVRO_STORAGE_ADAPTER");
}

TEST(FileObjects, SharedHandlesCountReferences)
{
    const std::string path = testutil::TempPath(".bin");
    ASSERT_TRUE(testutil::WriteFile(path, "x", 1));
    IFileManipPtr a = CFileFactory::createFileManipObj(path.c_str(), FM::READ_ONLY);
    IFileManipulate* obj = a.get();
    EXPECT_EQ(CRefCountHelper::Count(obj), 1);
    a = a;
    EXPECT_EQ(CRefCountHelper::Count(obj), 1);
    {
        IFileManipPtr b(a);
        IFileManipPtr c;
        c = b;
        EXPECT_EQ(CRefCountHelper::Count(obj), 3);
        c = IFileManipPtr();
        EXPECT_EQ(CRefCountHelper::Count(obj), 2);
    }
    EXPECT_EQ(CRefCountHelper::Count(obj), 1);
    EXPECT_TRUE(a->IsOpen());

    const long nullRefs = CRefCountHelper::Count(nullptr);
    {
        IFileManipPtr n1, n2;
        n1 = n2;
        EXPECT_EQ(CRefCountHelper::Count(nullptr), nullRefs + 2);
    }
    EXPECT_EQ(CRefCountHelper::Count(nullptr), nullRefs);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&a] {
            for (int i = 0; i < 2000; ++i) {
                IFileManipPtr copy(a);
                IFileManipPtr other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(CRefCountHelper::Count(obj), 1);
    a = IFileManipPtr();
    EXPECT_EQ(CRefCountHelper::Count(obj), 0);
}

class StorageFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = testutil::TempPath("_store");
        ASSERT_EQ(testutil::Run("mkdir -p '" + root_ + "'"), 0);
        data_ = Pattern(100000);
        ASSERT_TRUE(testutil::WriteFile(root_ + "/clip.ts", data_.data(), data_.size()));
        setenv("KAVRO_STORAGE_ADAPTER", FAKE_ADAPTER, 1);
        setenv("FAKE_YZT_ROOT", root_.c_str(), 1);
        setenv("FAKE_YZT_USER", "user", 1);
        setenv("FAKE_YZT_PASSWORD", "pw", 1);
        setenv("FAKE_YZT_CHUNK", "7000", 1);
        unsetenv("FAKE_YZT_INJECT");
    }
    void TearDown() override
    {
        for (const char* v : {"KAVRO_STORAGE_ADAPTER", "FAKE_YZT_ROOT", "FAKE_YZT_USER", "FAKE_YZT_PASSWORD",
                              "FAKE_YZT_CHUNK", "FAKE_YZT_INJECT"}) {
            unsetenv(v);
        }
    }
    static IFileManipPtr Open(const char* url = kUrl) { return CFileFactory::createFileManipObj(url, FM::READ_ONLY); }

    static constexpr const char* kUrl = "yzt://user:pw@127.0.0.1:1/clip.ts";
    std::string root_;
    std::vector<uint8_t> data_;
};

TEST_F(StorageFile, ReadsSeeksAndSizesLikeTheLocalFile)
{
    IFileManipPtr f = Open();
    ASSERT_TRUE(f->IsOpen());
    EXPECT_STREQ(f->GetFileName(), kUrl);
    EXPECT_EQ(f->GetSize(), static_cast<int64_t>(data_.size()));
    EXPECT_EQ(ReadAll(f, 65536), std::string(data_.begin(), data_.end()));
    ASSERT_TRUE(f->SetPos(12345, FM::QN_FILE_BEGIN));
    ASSERT_TRUE(f->SetPos(-45, FM::QN_FILE_CURRENT));
    std::vector<uint8_t> piece(300);
    ASSERT_EQ(f->ReadFile(piece.data(), 300), 300);
    EXPECT_EQ(0, std::memcmp(piece.data(), data_.data() + 12300, 300));
    EXPECT_EQ(f->WriteFile("x", 1), 0);
    // The size is measured once.
    std::vector<uint8_t> more(10, 1);
    ASSERT_TRUE(testutil::WriteFile(root_ + "/clip.ts", more.data(), more.size()));
    EXPECT_EQ(f->GetSize(), static_cast<int64_t>(data_.size()));
}

TEST_F(StorageFile, WithoutTheSettingTheAdapterBesideThisLibraryIsUsed)
{
    char dir[CQNSystem::kMaxPath];
    CQNSystem::GetModulePath(nullptr, dir, sizeof dir);
    if (dir[0] != '/') GTEST_SKIP() << "the loader gives no absolute path for this program";
    const std::string beside = std::string(dir) + "libYZTAdapter64.so";
    ASSERT_EQ(testutil::Run("cp '" + std::string(FAKE_ADAPTER) + "' '" + beside + "'"), 0);
    unsetenv("KAVRO_STORAGE_ADAPTER");
    {
        IFileManipPtr f = Open();
        EXPECT_TRUE(f->IsOpen());
        EXPECT_EQ(f->GetSize(), static_cast<int64_t>(data_.size()));
    }
    std::remove(beside.c_str());
    IFileManipPtr gone = Open();
    EXPECT_TRUE(IsNullObject(gone));
}

TEST_F(StorageFile, RefusalsGiveTheNullObject)
{
    const std::string relative = "libfake_storage_adapter.so";
    const std::string notSo = std::string(FAKE_ADAPTER) + ".txt";
    ASSERT_TRUE(testutil::WriteFile(notSo, "x", 1));
    struct Case {
        const char* what;
        const char* adapter;
        const char* url;
    };
    const Case cases[] = {
        {"wrong password", FAKE_ADAPTER, "yzt://user:bad@127.0.0.1:1/clip.ts"},
        {"wrong user", FAKE_ADAPTER, "yzt://other:pw@127.0.0.1:1/clip.ts"},
        {"missing file", FAKE_ADAPTER, "yzt://user:pw@127.0.0.1:1/none.ts"},
        {"malformed url", FAKE_ADAPTER, "yzt://user@127.0.0.1/clip.ts"},
        {"no open entry point", FAKE_ADAPTER_NOOPEN, kUrl},
        {"relative setting", relative.c_str(), kUrl},
        {"not a .so", notSo.c_str(), kUrl},
        {"empty setting", "", kUrl},
    };
    for (const Case& c : cases) {
        setenv("KAVRO_STORAGE_ADAPTER", c.adapter, 1);
        IFileManipPtr f = Open(c.url);
        EXPECT_TRUE(IsNullObject(f)) << c.what;
    }
}

TEST_F(StorageFile, ReadErrorsEndTheRead)
{
    struct Case {
        const char* inject;
        long expect;  // bytes of a 20000-byte read at 0
        bool openAfter;
    };
    const Case cases[] = {
        {"5000:-1:1", 5000, false},   // error: bytes before it, file closed
        {"5000:-2:1", 5000, true},    // other refusal: stops, file stays
        {"5000:0:3", 20000, true},    // nothing yet, a few times: retried
        {"5000:0:250", 5000, true},   // nothing for too long: ends with what came
    };
    for (const Case& c : cases) {
        setenv("FAKE_YZT_INJECT", c.inject, 1);
        IFileManipPtr f = Open();
        ASSERT_TRUE(f->IsOpen()) << c.inject;
        std::vector<uint8_t> buf(20000);
        EXPECT_EQ(f->ReadFile(buf.data(), 20000), c.expect) << c.inject;
        EXPECT_EQ(0, std::memcmp(buf.data(), data_.data(), static_cast<size_t>(c.expect))) << c.inject;
        EXPECT_EQ(f->IsOpen(), c.openAfter) << c.inject;
        if (!c.openAfter) {
            EXPECT_EQ(f->ReadFile(buf.data(), 10), 0);
            EXPECT_STREQ(f->GetFileName(), "");
        }
    }
}

TEST(FileObjects, LoaderRefusesSearchedNames)
{
    EXPECT_EQ(CQNSystem::JQLoadLibrary("libc.so.6"), nullptr);
    EXPECT_EQ(CQNSystem::JQLoadLibrary("libm.so"), nullptr);
    EXPECT_EQ(CQNSystem::JQLoadLibrary(nullptr), nullptr);
    EXPECT_EQ(CQNSystem::JQLoadLibrary((std::string(2000, '/') + "x.so").c_str()), nullptr);
    EXPECT_EQ(CQNSystem::Load(std::string(1100, 'a').c_str()), nullptr);
    void* h = CQNSystem::JQLoadLibrary(FAKE_ADAPTER);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(CQNSystem::GetProcAddress(h, "yztRead"), nullptr);
    EXPECT_TRUE(CQNSystem::FreeLibrary(h));
    char small[4];
    CQNSystem::GetModulePath(nullptr, small, sizeof small);  // a path that does not fit stays out
    EXPECT_LT(std::strlen(small), sizeof small);
    EXPECT_EQ(CQNLog().CreateLog(), QN_ERROR_LOG_CUT);
}

TEST(FileParseContext, TracksThePosition)
{
    const std::string path = testutil::TempPath(".bin");
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(testutil::WriteFile(path, bytes, sizeof bytes));
    CFileParseContext ctx(CFileFactory::createFileManipObj(path.c_str(), FM::READ_ONLY));
    uint32_t v = ctx.ReadInt32();
    EXPECT_EQ(0, std::memcmp(&v, bytes, 4));
    EXPECT_EQ(ctx.m_nCurFilePos, 4);
    v = ctx.ReadInt32();  // short read: two bytes, the rest zero
    const uint8_t shortRead[4] = {5, 6, 0, 0};
    EXPECT_EQ(0, std::memcmp(&v, shortRead, 4));
    EXPECT_EQ(ctx.m_nCurFilePos, 6);
    EXPECT_EQ(ctx.ReadInt32(), 0u);
    EXPECT_EQ(ctx.m_nCurFilePos, 6);
    EXPECT_TRUE(ctx.SetAbPos(1));
    EXPECT_EQ(ctx.m_nCurFilePos, 1);
    EXPECT_TRUE(ctx.OffSetFilePos(2));
    uint8_t b = 0;
    EXPECT_EQ(ctx.ReadBuffer(&b, 1), 1);
    EXPECT_EQ(b, 4);
    EXPECT_EQ(ctx.m_nCurFilePos, 4);
    EXPECT_FALSE(ctx.OffSetFilePos(-100));
    EXPECT_EQ(ctx.m_nCurFilePos, 4);

    // A file object that refuses every seek keeps the position.
    CFileParseContext onNull(CFileFactory::createFileManipObj(nullptr, FM::READ_ONLY));
    EXPECT_FALSE(onNull.SetAbPos(50));
    EXPECT_FALSE(onNull.OffSetFilePos(5));
    EXPECT_EQ(onNull.m_nCurFilePos, 0);
    CFileParseContext empty;
    EXPECT_EQ(empty.ReadInt32(), 0u);
    EXPECT_EQ(empty.ReadBuffer(&b, 1), 0);
    EXPECT_FALSE(empty.SetAbPos(0));
}
