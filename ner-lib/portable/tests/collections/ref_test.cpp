#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "portable/collections/ner-ref.h"

using namespace NER;

namespace {

struct RefReport {
    std::string file;
    int line, err, level;
    std::u16string expr;
};
std::vector<RefReport> g_refReports;

int RefRecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    g_refReports.push_back({file, line, err, level, expr ? expr : u""});
    return 1;
}

class ReportCapture {
public:
    ReportCapture() {
        g_refReports.clear();
        NerSetAssertHook(RefRecordingHook);
    }
    ~ReportCapture() { NerSetAssertHook(nullptr); }
};

std::atomic<int> g_nDestroyed{0};

// The two shapes in which the system uses the mix-in: a class deriving from it (T is the
// derived class), and the mix-in put on top of the implementation (T and I both the
// implementation). Both carry a heap-owning member, so a partial destruction leaks visibly.
struct IStorage : INerReference {
    virtual int Value() = 0;
};

class CDerivedStorage : public CNerReferenceCountingT<CDerivedStorage, IStorage> {
public:
    ~CDerivedStorage() override { ++g_nDestroyed; }
    int Value() override { return static_cast<int>(m_text.size()); }
    std::string m_text = std::string(100, 'x');
};

class CStorageImpl : public IStorage {
public:
    int Value() override { return static_cast<int>(m_text.size()); }
    std::string m_text = std::string(100, 'y');
};

class CMixinOnTop : public CNerReferenceCountingT<CStorageImpl, CStorageImpl> {
public:
    ~CMixinOnTop() override { ++g_nDestroyed; }
};

template <class TObject>
class RefCounting : public ::testing::Test {
protected:
    void SetUp() override { g_nDestroyed = 0; }
};
using CountedShapes = ::testing::Types<CDerivedStorage, CMixinOnTop>;
TYPED_TEST_SUITE(RefCounting, CountedShapes);

TYPED_TEST(RefCounting, CountsFromZeroAndDeletesAtLastRelease) {
    auto* pObject = new TypeParam;
    EXPECT_EQ(pObject->GetRefCount(), 0);
    EXPECT_EQ(pObject->AddRef(), 1);
    EXPECT_EQ(pObject->AddRef(), 2);
    EXPECT_EQ(pObject->Release(), 1);
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pObject->Value(), 100);
    EXPECT_EQ(pObject->Release(), 0);
    EXPECT_EQ(g_nDestroyed, 1);
}

TYPED_TEST(RefCounting, ReleaseThroughTheInterfaceDestroysTheWholeObject) {
    auto* pObject = new TypeParam;
    IStorage* pInterface = pObject;
    pInterface->AddRef();
    EXPECT_EQ(pInterface->Release(), 0);
    EXPECT_EQ(g_nDestroyed, 1);
}

TYPED_TEST(RefCounting, SurplusReleaseGoesNegativeWithoutDeleting) {
    auto* pObject = new TypeParam;
    EXPECT_EQ(pObject->Release(), -1);
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pObject->AddRef(), 0); // reaching zero upwards deletes nothing
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pObject->AddRef(), 1);
    EXPECT_EQ(pObject->Release(), 0);
    EXPECT_EQ(g_nDestroyed, 1);
}

// Many threads take and drop references to one object while its creator keeps its own: the
// count never loses an update.
TYPED_TEST(RefCounting, ConcurrentAddRefAndReleaseKeepTheCount) {
    auto* pObject = new TypeParam;
    pObject->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([pObject] {
            for (int i = 0; i < 20000; ++i) {
                pObject->AddRef();
                pObject->Release();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(pObject->GetRefCount(), 1);
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pObject->Release(), 0);
    EXPECT_EQ(g_nDestroyed, 1);
}

// Each thread writes its own slot of the object and then drops its reference; whichever thread
// drops the last one deletes the object, and the destructor must see every thread's write.
// Without the acquire-release ordering of the decrement this is a data race.
class CSlotObject : public CNerReferenceCountingT<CSlotObject, INerReference> {
public:
    explicit CSlotObject(std::atomic<long>* pSum) : m_pSum(pSum) {}
    ~CSlotObject() override {
        long sum = 0;
        for (long v : m_slots)
            sum += v;
        m_pSum->store(sum);
    }
    std::vector<long> m_slots = std::vector<long>(8, 0);
    std::atomic<long>* m_pSum;
};

TEST(RefCountingThreads, LastReleaseOnAnyThreadSeesEveryWrite) {
    for (int round = 0; round < 50; ++round) {
        std::atomic<long> sum{-1};
        auto* pObject = new CSlotObject(&sum);
        for (int t = 0; t < 8; ++t)
            pObject->AddRef();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([pObject, t] {
                pObject->m_slots[t] = t + 1;
                pObject->Release();
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(sum.load(), 36) << "round " << round;
    }
}

// --- CNerRefPtr ---

class CCounted : public CNerReferenceCountingT<CCounted, INerReference> {
public:
    ~CCounted() override { ++g_nDestroyed; }
    std::string m_payload = std::string(64, 'p');
};

class RefPtr : public ::testing::Test {
protected:
    void SetUp() override { g_nDestroyed = 0; }
};

TEST_F(RefPtr, HolderOwnsOneReferenceWhileNotEmpty) {
    auto* pObject = new CCounted;
    {
        CNerRefPtr<CCounted> holder(pObject);
        EXPECT_EQ(pObject->GetRefCount(), 1);
        {
            CNerRefPtr<CCounted> copy(holder);
            EXPECT_EQ(copy.p, pObject);
            EXPECT_EQ(pObject->GetRefCount(), 2);
        }
        EXPECT_EQ(pObject->GetRefCount(), 1);
        CNerRefPtr<CCounted> empty(nullptr);
        CNerRefPtr<CCounted> emptyCopy(empty);
        EXPECT_EQ(static_cast<CCounted*>(emptyCopy), nullptr);
    }
    EXPECT_EQ(g_nDestroyed, 1);
}

// The order in operator= matters: the new reference is taken before the old one
// is dropped, so self-assignment of the only reference must not delete the object.
TEST_F(RefPtr, AssigningTheHeldObjectKeepsItAlive) {
    CNerRefPtr<CCounted> holder(new CCounted);
    CCounted* pObject = holder;
    EXPECT_EQ(holder = pObject, pObject);
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pObject->GetRefCount(), 1);
    holder = holder; // the holder-to-holder form follows the same rule
    EXPECT_EQ(g_nDestroyed, 0);
    EXPECT_EQ(pObject->GetRefCount(), 1);
    EXPECT_EQ(holder->m_payload.size(), 64u);
}

TEST_F(RefPtr, AssignmentMovesTheReferenceFromOldToNew) {
    auto* pFirst = new CCounted;
    auto* pSecond = new CCounted;
    CNerRefPtr<CCounted> keepSecond(pSecond);
    CNerRefPtr<CCounted> holder(pFirst);
    holder = pSecond;
    EXPECT_EQ(g_nDestroyed, 1); // the first had no other owner
    EXPECT_EQ(pSecond->GetRefCount(), 2);
    EXPECT_EQ(holder = nullptr, nullptr);
    EXPECT_EQ(holder.p, nullptr);
    EXPECT_EQ(pSecond->GetRefCount(), 1);
    holder = nullptr; // an empty holder releases nothing
    EXPECT_EQ(g_nDestroyed, 1);
}

TEST_F(RefPtr, MoveHandsTheReferenceOverWithoutCounting) {
    auto* pObject = new CCounted;
    CNerRefPtr<CCounted> source(pObject);
    CNerRefPtr<CCounted> target(std::move(source));
    EXPECT_EQ(source.p, nullptr);
    EXPECT_EQ(pObject->GetRefCount(), 1);
    CNerRefPtr<CCounted> other(new CCounted);
    other = std::move(target); // the object other held loses its only reference
    EXPECT_EQ(g_nDestroyed, 1);
    EXPECT_EQ(other.p, pObject);
    EXPECT_EQ(pObject->GetRefCount(), 1);
}

TEST_F(RefPtr, ArrowOnEmptyHolderReportsAndYieldsNull) {
    ReportCapture capture;
    CNerRefPtr<CCounted> holder;
    EXPECT_EQ(holder.operator->(), nullptr);
    ASSERT_EQ(g_refReports.size(), 1u);
    EXPECT_EQ(g_refReports[0].file, "ner-base");
    EXPECT_EQ(g_refReports[0].line, 1250);
    EXPECT_EQ(g_refReports[0].err, 0);
    EXPECT_EQ(g_refReports[0].expr, u"p!=NULL");
    EXPECT_EQ(g_refReports[0].level, 1);

    holder = new CCounted;
    EXPECT_EQ(holder->m_payload.size(), 64u);
    EXPECT_EQ(g_refReports.size(), 1u);
}

// An object that dispatches to callbacks holds itself in a local holder, so a callback that
// drops the container's reference cannot destroy it in the middle of the dispatch.
class CDispatcher : public CNerReferenceCountingT<CDispatcher, INerReference> {
public:
    ~CDispatcher() override { ++g_nDestroyed; }
    size_t Dispatch(const std::function<void()>& callback) {
        CNerRefPtr<CDispatcher> self(this);
        callback();
        return m_name.size(); // still a live object here
    }
    std::string m_name = std::string(40, 'd');
};

TEST_F(RefPtr, LocalHolderKeepsAnObjectAliveAcrossACallThatDropsItsOwner) {
    std::vector<CNerRefPtr<CDispatcher>> container;
    {
        CNerRefPtr<CDispatcher> local(new CDispatcher);
        container.push_back(local);
        EXPECT_EQ(local->GetRefCount(), 2);
    }
    EXPECT_EQ(container[0]->GetRefCount(), 1);
    CDispatcher* pObject = container[0];
    EXPECT_EQ(pObject->Dispatch([&] {
        container.clear();
        EXPECT_EQ(g_nDestroyed, 0);
    }),
              40u);
    EXPECT_EQ(g_nDestroyed, 1);
}

TEST_F(RefPtr, ConcurrentCopiesOfOneHolder) {
    {
        const CNerRefPtr<CCounted> shared(new CCounted);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&shared] {
                std::vector<CNerRefPtr<CCounted>> copies;
                for (int i = 0; i < 5000; ++i) {
                    copies.push_back(shared);
                    if (copies.size() == 16)
                        copies.clear();
                }
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(shared->GetRefCount(), 1);
    }
    EXPECT_EQ(g_nDestroyed, 1);
}

// --- CNerAutoPtr ---

int g_nBaseDestroyed = 0;
int g_nDerivedDestroyed = 0;

struct CVirtualBase {
    virtual ~CVirtualBase() { ++g_nBaseDestroyed; }
};
struct CVirtualDerived : CVirtualBase {
    ~CVirtualDerived() override { ++g_nDerivedDestroyed; }
    std::string m_text = std::string(80, 'v');
};
struct CPlain {
    ~CPlain() { ++g_nBaseDestroyed; }
    std::vector<int> m_data = std::vector<int>(20, 7);
};

class AutoPtr : public ::testing::Test {
protected:
    void SetUp() override { g_nBaseDestroyed = g_nDerivedDestroyed = 0; }
};

TEST_F(AutoPtr, FreeOnEmptyHolderDoesNothing) {
    CNerAutoPtr<CPlain> holder;
    holder.Free();
    EXPECT_EQ(holder.Get(), nullptr);
    EXPECT_EQ(g_nBaseDestroyed, 0);
}

TEST_F(AutoPtr, FreeTwiceDeletesOnce) {
    CNerAutoPtr<CPlain> holder(new CPlain);
    EXPECT_EQ(holder->m_data.size(), 20u);
    holder.Free();
    EXPECT_EQ(holder.Get(), nullptr);
    holder.Free();
    EXPECT_EQ(g_nBaseDestroyed, 1);
}

TEST_F(AutoPtr, VirtualDestructorDestroysTheMostDerivedObject) {
    { CNerAutoPtr<CVirtualBase> holder(new CVirtualDerived); }
    EXPECT_EQ(g_nDerivedDestroyed, 1);
    EXPECT_EQ(g_nBaseDestroyed, 1);
}

TEST_F(AutoPtr, AttachReplacesAndDetachGivesUp) {
    CNerAutoPtr<CPlain> holder;
    auto* pFirst = new CPlain;
    holder.Attach(pFirst);
    holder.Attach(pFirst); // the same object is kept, not deleted
    EXPECT_EQ(g_nBaseDestroyed, 0);
    holder.Attach(new CPlain);
    EXPECT_EQ(g_nBaseDestroyed, 1);
    CPlain* pDetached = holder.Detach();
    EXPECT_EQ(holder.Get(), nullptr);
    delete pDetached;
    EXPECT_EQ(g_nBaseDestroyed, 2);
}

TEST_F(AutoPtr, MoveHandsOwnershipOver) {
    CNerAutoPtr<CPlain> source(new CPlain);
    CPlain* pObject = source;
    CNerAutoPtr<CPlain> target(std::move(source));
    EXPECT_EQ(source.Get(), nullptr);
    EXPECT_EQ(target.Get(), pObject);
    CNerAutoPtr<CPlain> other(new CPlain);
    other = std::move(target);
    EXPECT_EQ(g_nBaseDestroyed, 1);
    EXPECT_EQ(other.Get(), pObject);
}

} // namespace
