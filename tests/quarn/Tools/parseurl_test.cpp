#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Tools/QNConvert.h"

using Kavro::Quarn::CQNConvert;
using Kavro::Quarn::URLInfo;

// This executable's allocator checks freed blocks for a marker while armed, so that a
// secret left behind in released memory is seen.
namespace {
std::atomic<bool> g_armed{false};
std::atomic<int> g_leaks{0};
const char kMarker[] = "Zq7SecretMarker";  // 15 bytes

void CheckBlock(void* p) {
    if (!p || !g_armed.load()) return;
    size_t n = malloc_usable_size(p);
    if (memmem(p, n, kMarker, sizeof kMarker - 1)) g_leaks.fetch_add(1);
}
}  // namespace

void* operator new(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { CheckBlock(p); std::free(p); }
void operator delete[](void* p) noexcept { CheckBlock(p); std::free(p); }
void operator delete(void* p, size_t) noexcept { CheckBlock(p); std::free(p); }
void operator delete[](void* p, size_t) noexcept { CheckBlock(p); std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CheckBlock(p); std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CheckBlock(p); std::free(p); }

TEST(ParseUrl, SplitsWellFormedUrls) {
    struct Case { const char* url; const char* user; const char* pass; const char* ip; int port; const char* file; };
    const Case cases[] = {
        {"yzt://admin:secret@10.1.2.3:8000/a/b.kav", "admin", "secret", "10.1.2.3", 8000, "a/b.kav"},
        {"yzt://u:p@ss@host:80/f", "u", "p@ss", "host", 80, "f"},
        {"yzt://u:pa:ss@host:80/f", "u", "pa:ss", "host", 80, "f"},
        {"yzt://u:p@h:80x/f.kav", "u", "p", "h", 80, "f.kav"},
        {"yzt://u:p@h:abc/f", "u", "p", "h", 0, "f"},
        {"yzt://u:p@h:99999999999999/f", "u", "p", "h", 2147483647, "f"},
    };
    for (const Case& c : cases) {
        URLInfo info;
        ASSERT_TRUE(CQNConvert::ParseUrl(c.url, info)) << c.url;
        EXPECT_EQ(info.strUserName, c.user) << c.url;
        EXPECT_EQ(info.strPassword, c.pass) << c.url;
        EXPECT_EQ(info.strIP, c.ip) << c.url;
        EXPECT_EQ(info.nPort, c.port) << c.url;
        EXPECT_EQ(info.strFileName, c.file) << c.url;
    }
}

TEST(ParseUrl, RefusesOtherShapesAndLeavesRecordAlone) {
    const char* bad[] = {
        "yzt://u@h:80/f",          // no password
        "yzt://u:@h:80/f",         // empty password
        "yzt://:p@h:80/f",         // empty user
        "yzt://u:p@:80/f",         // empty address
        "yzt://u:p@h/a/b.kav",     // no port
        "yzt://u:p@h:/f",          // empty port
        "yzt://u:p@h:80/",         // nothing after '/'
        "yzt://u:p@h:80",          // no '/'
        "yzt://u:p@h:80/a@b.kav",  // '@' in the file name
        "yzt://u:p@h:80/a:b.kav",  // ':' in the file name
        "ftp://u:p@h:80/f",
        "YZT://u:p@h:80/f",
        "yzt:/",
        "",
    };
    for (const char* url : bad) {
        URLInfo info;
        info.strIP = "keep-ip";
        info.nPort = 7;
        info.strUserName = "keep-user";
        info.strPassword = "keep-pass";
        info.strFileName = "keep-file";
        EXPECT_FALSE(CQNConvert::ParseUrl(url, info)) << url;
        EXPECT_EQ(info.strIP, "keep-ip");
        EXPECT_EQ(info.nPort, 7);
        EXPECT_EQ(info.strUserName, "keep-user");
        EXPECT_EQ(info.strPassword, "keep-pass");
        EXPECT_EQ(info.strFileName, "keep-file");
    }
    URLInfo info;
    EXPECT_FALSE(CQNConvert::ParseUrl(nullptr, info));
}

TEST(ParseUrl, PasswordAndPathDoNotOutliveTheRecord) {
    // Long parts live on the heap: no freed block may still hold them, including the
    // parser's own working copy of the URL.
    const std::string longPass = std::string(kMarker) + "-password-long-enough";
    const std::string longFile = std::string("dir/") + kMarker + "-file.kav";
    const std::string url1 = "yzt://user:" + longPass + "@10.0.0.1:8000/x.kav";
    const std::string url2 = "yzt://user:pw@10.0.0.1:8000/" + longFile;
    for (const std::string* url : {&url1, &url2}) {
        g_leaks = 0;
        bool ok = false;
        g_armed = true;
        {
            URLInfo info;
            ok = CQNConvert::ParseUrl(url->c_str(), info);
            URLInfo copy(info);
            URLInfo moved(std::move(copy));
            URLInfo assigned;
            assigned = moved;
            assigned = std::move(moved);
            assigned = info;
            ok = ok && assigned.strUserName == "user" && assigned.nPort == 8000;
        }
        g_armed = false;
        ASSERT_TRUE(ok);
        EXPECT_EQ(g_leaks.load(), 0) << *url;
    }

    // Short parts live inside the record itself: its storage is clean after destruction.
    alignas(URLInfo) unsigned char storage[sizeof(URLInfo)];
    URLInfo* inPlace = new (storage) URLInfo;
    ASSERT_TRUE(CQNConvert::ParseUrl("yzt://u:Zq7Pw@h:1/Zq7File", *inPlace));
    ASSERT_EQ(inPlace->strPassword, "Zq7Pw");
    inPlace->~URLInfo();
    EXPECT_EQ(memmem(storage, sizeof storage, "Zq7Pw", 5), nullptr);
    EXPECT_EQ(memmem(storage, sizeof storage, "Zq7File", 7), nullptr);
}
