#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "portable/base/ner-unknown.h"

using namespace NER;

namespace {

// An interface with one operation of its own, as a drop target has.
struct ITestDropTarget : IUnknown {
    virtual int Drop() = 0;
};

// What a probe leaves behind, readable after the probe has deleted itself.
struct Life {
    std::atomic<int> destroyed{0};
    std::atomic<int> notified{0};
    bool touchInDestructor = false;
    ULONG addRefInDestructor = 0;
    ULONG releaseInDestructor = 0;
    int32_t countInDestructor = 0;
};

enum class OnLast { Nothing, DropInternal };

// A class carrying one identity rung; the rung is given with T left open.
template <template <class> class Identity>
struct Probe : Identity<Probe<Identity>> {
    explicit Probe(Life* life, OnLast onLast = OnLast::Nothing) : m_life(life), m_onLast(onLast) {}
    ~Probe() override {
        if (m_life->touchInDestructor) {
            m_life->addRefInDestructor = this->AddRef();
            m_life->releaseInDestructor = this->Release();
            m_life->countInDestructor = this->m_nRefsCount.load();
        }
        ++m_life->destroyed;
    }
    // Only the owner rungs call it; a window destroys its window here, which ends in dropping
    // the internal reference its creation took.
    void OnLastExternalRelease() {
        ++m_life->notified;
        if (m_onLast == OnLast::DropInternal)
            this->m_internalProxy.Release();
    }
    Life* m_life;
    OnLast m_onLast;
};

template <class T>
using SimpleIdentity = CIUnknownSimpleImpl<T, IUnknown>;
template <class T>
using ContainedIdentity = CIUnknownContainedImpl<T, IUnknown>;
template <class T>
using OwnerIdentity = CIUnknownOwnerObjectImpl<T, IUnknown>;
template <class T>
using SelfOwnedIdentity = CIUnknownOwnerOrContainedImpl<T, IUnknown, IUnknown>;

using SimpleProbe = Probe<SimpleIdentity>;
using ContainedProbe = Probe<ContainedIdentity>;
using OwnerProbe = Probe<OwnerIdentity>;
using SelfOwnedProbe = Probe<SelfOwnedIdentity>;

enum class Op { AddRef, Release, InternalAddRef, InternalRelease };

const char* OpName(Op op) {
    switch (op) {
    case Op::AddRef:
        return "AddRef";
    case Op::Release:
        return "Release";
    case Op::InternalAddRef:
        return "InternalAddRef";
    case Op::InternalRelease:
        return "InternalRelease";
    }
    return "?";
}

// One call and what must hold right after it.
struct Step {
    Op op;
    ULONG result;
    int notified;
    bool deleted;
};

struct Script {
    const char* name;
    OnLast onLast;
    std::vector<Step> steps;
};

// Internal references go through the proxy, as the object's parts take them.
template <class P>
ULONG Apply(P* p, Op op) {
    if (op == Op::AddRef)
        return p->AddRef();
    if (op == Op::Release)
        return p->Release();
    if constexpr (requires { p->GetInternalProxy(); }) {
        if (op == Op::InternalAddRef)
            return p->GetInternalProxy()->AddRef();
        return p->GetInternalProxy()->Release();
    }
    ADD_FAILURE() << "no internal references on this rung";
    return 0;
}

// Every script ends with the object deleted; the steps stop touching it from then on.
template <class P>
void RunScript(const Script& s) {
    SCOPED_TRACE(s.name);
    Life life;
    P* p = new P(&life, s.onLast);
    for (size_t i = 0; i < s.steps.size(); ++i) {
        const Step& st = s.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " " + OpName(st.op));
        EXPECT_EQ(Apply(p, st.op), st.result);
        EXPECT_EQ(life.notified.load(), st.notified);
        EXPECT_EQ(life.destroyed.load(), st.deleted ? 1 : 0);
        if (life.destroyed.load() != 0)
            return;
    }
    ADD_FAILURE() << "the script left the object alive";
    delete p;
}

// Scripts over external references only, which every counting rung must pass alike.
const std::vector<Script> kCountScripts = {
    {"two references dropped: the second release deletes",
     OnLast::Nothing,
     {{Op::AddRef, 1, 0, false},
      {Op::AddRef, 2, 0, false},
      {Op::Release, 1, 0, false},
      {Op::Release, 0, 0, true}}},
    {"a release at zero answers 0 and deletes nothing",
     OnLast::Nothing,
     {{Op::Release, 0, 0, false},
      {Op::Release, 0, 0, false},
      {Op::AddRef, 1, 0, false},
      {Op::Release, 0, 0, true}}},
};

const std::vector<Script> kOwnerScripts = {
    {"one external, one internal: the notification drops the internal one and the object goes "
     "before the external release returns",
     OnLast::DropInternal,
     {{Op::AddRef, 1, 0, false}, {Op::InternalAddRef, 2, 0, false}, {Op::Release, 0, 1, true}}},
    {"two external, one internal: only the second external release notifies",
     OnLast::DropInternal,
     {{Op::AddRef, 1, 0, false},
      {Op::AddRef, 2, 0, false},
      {Op::InternalAddRef, 3, 0, false},
      {Op::Release, 2, 0, false},
      {Op::Release, 0, 1, true}}},
    {"external references only: never a notification",
     OnLast::DropInternal,
     {{Op::AddRef, 1, 0, false},
      {Op::AddRef, 2, 0, false},
      {Op::AddRef, 3, 0, false},
      {Op::Release, 2, 0, false},
      {Op::Release, 1, 0, false},
      {Op::Release, 0, 0, true}}},
    {"internal releases never notify, even when only internal references remain",
     OnLast::Nothing,
     {{Op::InternalAddRef, 1, 0, false},
      {Op::InternalAddRef, 2, 0, false},
      {Op::InternalRelease, 1, 0, false},
      {Op::InternalRelease, 0, 0, true}}},
    {"internal releases after the notification add no second one",
     OnLast::Nothing,
     {{Op::AddRef, 1, 0, false},
      {Op::InternalAddRef, 2, 0, false},
      {Op::InternalAddRef, 3, 0, false},
      {Op::Release, 2, 1, false},
      {Op::InternalRelease, 1, 1, false},
      {Op::InternalRelease, 0, 1, true}}},
    {"each return to internal references only notifies again",
     OnLast::Nothing,
     {{Op::AddRef, 1, 0, false},
      {Op::InternalAddRef, 2, 0, false},
      {Op::Release, 1, 1, false},
      {Op::AddRef, 2, 1, false},
      {Op::Release, 1, 2, false},
      {Op::InternalRelease, 0, 2, true}}},
    {"a release at zero neither notifies nor deletes",
     OnLast::DropInternal,
     {{Op::Release, 0, 0, false}, {Op::InternalAddRef, 1, 0, false}, {Op::InternalRelease, 0, 0, true}}},
};

template <class P>
class UnknownCounting : public ::testing::Test {};
using CountingProbes = ::testing::Types<SimpleProbe, ContainedProbe, OwnerProbe, SelfOwnedProbe>;
TYPED_TEST_SUITE(UnknownCounting, CountingProbes);

TYPED_TEST(UnknownCounting, ExternalReferenceScripts) {
    for (const Script& s : kCountScripts)
        RunScript<TypeParam>(s);
}

// The deleting release leaves the count at 0x7FFFFFFF, so a reference taken and dropped by the
// teardown itself cannot delete the object a second time (AddressSanitizer would catch it).
TYPED_TEST(UnknownCounting, TeardownReferencesDoNotDeleteAgain) {
    Life life;
    life.touchInDestructor = true;
    auto* p = new TypeParam(&life);
    p->AddRef();
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(life.destroyed.load(), 1);
    EXPECT_EQ(life.addRefInDestructor, 0x80000000u);
    EXPECT_EQ(life.releaseInDestructor, 0x7FFFFFFFu);
    EXPECT_EQ(life.countInDestructor, 0x7FFFFFFF);
}

template <class P>
class UnknownOwner : public ::testing::Test {};
using OwnerProbes = ::testing::Types<OwnerProbe, SelfOwnedProbe>;
TYPED_TEST_SUITE(UnknownOwner, OwnerProbes);

TYPED_TEST(UnknownOwner, LastExternalReleaseScripts) {
    for (const Script& s : kOwnerScripts)
        RunScript<TypeParam>(s);
}

TYPED_TEST(UnknownOwner, ProxyServesTheIdentityThatCarriesIt) {
    Life life;
    auto* p = new TypeParam(&life);
    IUnknown* proxy = p->GetInternalProxy();
    EXPECT_EQ(p->m_internalProxy.m_pOuter, p);
    EXPECT_EQ(proxy->AddRef(), 1u);
    EXPECT_EQ(p->m_nRefsCount.load(), 1);
    EXPECT_EQ(p->m_nInternalRefsCount.load(), 1);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(life.notified.load(), 1);
    EXPECT_EQ(p->m_nReleaseDepth.load(), 0);
    EXPECT_EQ(proxy->Release(), 0u);
    EXPECT_EQ(life.destroyed.load(), 1);
}

// A notification that ends by an exception leaves the counts as before the call: the release
// depth lowered again (or no later last external release could notify) and the temporary
// reference dropped (or the object could never be deleted).
struct ThrowingOwner : CIUnknownOwnerObjectImpl<ThrowingOwner, IUnknown> {
    void OnLastExternalRelease() {
        ++m_notified;
        if (m_throw)
            throw 1;
    }
    bool m_throw = true;
    int m_notified = 0;
};

TEST(UnknownOwnerNotification, ExceptionLeavesTheDepthBalanced) {
    auto* p = new ThrowingOwner;
    p->AddRef();
    p->InternalAddRef();
    EXPECT_THROW(p->Release(), int);
    // The release did not happen: the caller's reference stays, the temporary one is gone.
    EXPECT_EQ(p->m_nReleaseDepth.load(), 0);
    EXPECT_EQ(p->m_nRefsCount.load(), 2);
    p->m_throw = false;
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(p->m_notified, 2);
    EXPECT_EQ(p->InternalRelease(), 0u);
}

// Contained identities, with an owner, count on the owner and never on themselves.
struct ContainedTarget : CIUnknownContainedImpl<ContainedTarget, ITestDropTarget, &IID_IDropTarget> {
    int Drop() override { return 7; }
};
struct ContainedPart : CIUnknownOwnerOrContainedImpl<ContainedPart, IUnknown, IUnknown> {
    void OnLastExternalRelease() { ADD_FAILURE() << "a contained identity decides nothing itself"; }
};

template <class C>
class UnknownContained : public ::testing::Test {};
using ContainedForms = ::testing::Types<ContainedTarget, ContainedPart>;
TYPED_TEST_SUITE(UnknownContained, ContainedForms);

TYPED_TEST(UnknownContained, CountsGoToTheOwner) {
    Life life;
    auto* owner = new SimpleProbe(&life);
    owner->AddRef();
    // On the heap, as a part always is: the compiler cannot see that a part with an owner never
    // deletes itself, and took the release's delete for one of a stack object.
    auto held = std::make_unique<TypeParam>();
    TypeParam& part = *held;
    part.SetOwner(owner);
    EXPECT_EQ(part.GetOwner(), owner);
    EXPECT_EQ(part.AddRef(), 2u);
    EXPECT_EQ(part.AddRef(), 3u);
    EXPECT_EQ(part.Release(), 2u);
    EXPECT_EQ(part.m_nRefsCount.load(), 0);
    EXPECT_EQ(owner->m_nRefsCount.load(), 2);
    EXPECT_EQ(owner->Release(), 1u);
    // The owner's last reference, dropped through the part, deletes the owner alone.
    EXPECT_EQ(part.Release(), 0u);
    EXPECT_EQ(life.destroyed.load(), 1);
    EXPECT_EQ(part.m_nRefsCount.load(), 0);
}

// A window's life: the drop target of its element host is contained in the window's proxy, so
// the references the drag-and-drop code holds on it are internal ones.
struct TestWindow : CIUnknownOwnerOrContainedImpl<TestWindow, IUnknown, IUnknown> {
    struct DropTarget : CIUnknownContainedImpl<DropTarget, ITestDropTarget, &IID_IDropTarget> {
        int Drop() override { return 1; }
    };
    explicit TestWindow(Life* life) : m_life(life) { m_drop.SetOwner(GetInternalProxy()); }
    ~TestWindow() override { ++m_life->destroyed; }
    void Create() {
        if (AddRef() == 1)
            m_firstCreation = false;
        else
            Release();
        m_internalProxy.AddRef();
        m_hasWindow = true;
    }
    void OnLastExternalRelease() {
        ++m_life->notified;
        if (m_hasWindow) {
            m_hasWindow = false;
            m_internalProxy.Release();
        }
    }
    Life* m_life;
    bool m_firstCreation = true;
    bool m_hasWindow = false;
    DropTarget m_drop;
};

TEST(UnknownWindowLife, DropTargetReferencesKeepTheObjectAfterItsWindowWent) {
    Life life;
    auto* w = new TestWindow(&life);
    w->Create();
    EXPECT_FALSE(w->m_firstCreation);
    void* pv = nullptr;
    ASSERT_EQ(w->m_drop.QueryInterface(IID_IDropTarget, &pv), S_OK);
    auto* target = static_cast<ITestDropTarget*>(pv);
    EXPECT_EQ(target->Drop(), 1);
    EXPECT_EQ(w->m_nInternalRefsCount.load(), 2);
    EXPECT_EQ(w->m_drop.m_nRefsCount.load(), 0);

    // The owning code lets go: the window is destroyed, the object stays for the drop target.
    EXPECT_EQ(w->Release(), 1u);
    EXPECT_EQ(life.notified.load(), 1);
    EXPECT_FALSE(w->m_hasWindow);
    EXPECT_EQ(life.destroyed.load(), 0);

    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(life.destroyed.load(), 1);
    EXPECT_EQ(life.notified.load(), 1);
}

TEST(UnknownWindowLife, SecondCreationWhileHeldKeepsTheFirstCreationMark) {
    Life life;
    auto* w = new TestWindow(&life);
    w->AddRef(); // held by a caller before the window exists
    w->Create();
    EXPECT_TRUE(w->m_firstCreation);
    EXPECT_EQ(w->m_nRefsCount.load(), 2);
    EXPECT_EQ(w->Release(), 0u);
    EXPECT_EQ(life.notified.load(), 1);
    EXPECT_EQ(life.destroyed.load(), 1);
}

// QueryInterface: every rung answers IUnknown and its own extra identifier, counting the
// reference by its own rule, and refuses everything else with a null out pointer.
class QiSubject {
public:
    virtual ~QiSubject() = default;
    virtual IUnknown* Target() = 0;
    virtual void* ExtraInterface() = 0; // what a query for the extra identifier must yield
    virtual const IID* Extra() = 0;
    virtual int32_t Taken() = 0; // references counted since construction, by the rung's rule
};

// A null identity counts nothing, so its T counts the calls to prove the query goes through
// the most derived AddRef.
struct NullPlain : CIUnknownNullImpl<NullPlain, IUnknown> {
    ULONG AddRef() override { return static_cast<ULONG>(++m_calls); }
    int32_t m_calls = 0;
};
struct NullTarget : CIUnknownNullImpl<NullTarget, ITestDropTarget, &IID_IDropTarget> {
    ULONG AddRef() override { return static_cast<ULONG>(++m_calls); }
    int Drop() override { return 2; }
    int32_t m_calls = 0;
};

template <class T, class View>
T* AsInterface(View* v) {
    if constexpr (std::is_base_of_v<T, View>)
        return static_cast<T*>(v);
    else
        return nullptr;
}

template <class N>
class QiNull : public QiSubject {
public:
    IUnknown* Target() override { return &m_obj; }
    void* ExtraInterface() override { return AsInterface<ITestDropTarget>(&m_obj); }
    const IID* Extra() override { return std::is_same_v<N, NullTarget> ? &IID_IDropTarget : nullptr; }
    int32_t Taken() override { return m_obj.m_calls; }

private:
    N m_obj;
};

// A counting rung held with one reference of the test's own, dropped at the end.
template <class P>
class QiCounted : public QiSubject {
public:
    QiCounted() : m_obj(new P(&m_life)) { m_obj->AddRef(); }
    ~QiCounted() override {
        while (m_life.destroyed.load() == 0)
            m_obj->Release();
    }
    IUnknown* Target() override { return m_obj; }
    void* ExtraInterface() override { return nullptr; }
    const IID* Extra() override { return nullptr; }
    int32_t Taken() override { return m_obj->m_nRefsCount.load() - 1; }

protected:
    P* Obj() { return m_obj; }

private:
    Life m_life;
    P* m_obj;
};

// Contained forms with a counting owner: the reference lands on the owner.
template <class C>
class QiContained : public QiSubject {
public:
    QiContained() : m_owner(new SimpleProbe(&m_life)) {
        m_owner->AddRef();
        m_part.SetOwner(m_owner);
    }
    ~QiContained() override {
        while (m_life.destroyed.load() == 0)
            m_owner->Release();
    }
    IUnknown* Target() override { return &m_part; }
    void* ExtraInterface() override { return AsInterface<ITestDropTarget>(&m_part); }
    const IID* Extra() override { return std::is_same_v<C, ContainedTarget> ? &IID_IDropTarget : nullptr; }
    int32_t Taken() override {
        EXPECT_EQ(m_part.m_nRefsCount.load(), 0);
        return m_owner->m_nRefsCount.load() - 1;
    }

private:
    Life m_life;
    SimpleProbe* m_owner;
    C m_part;
};

// The extra identifier of the owner-or-contained rung, for an owner identity that is a drop
// target itself.
struct SelfOwnedTarget
    : CIUnknownOwnerOrContainedImpl<SelfOwnedTarget, ITestDropTarget, IUnknown, &IID_IDropTarget> {
    explicit SelfOwnedTarget(Life* life) : m_life(life) {}
    ~SelfOwnedTarget() override { ++m_life->destroyed; }
    void OnLastExternalRelease() {}
    int Drop() override { return 3; }
    Life* m_life;
};

class QiSelfOwnedTarget : public QiCounted<SelfOwnedTarget> {
public:
    void* ExtraInterface() override { return static_cast<ITestDropTarget*>(Obj()); }
    const IID* Extra() override { return &IID_IDropTarget; }
};

// The proxy answers with itself and counts internally on the identity it serves.
class QiProxy : public QiSubject {
public:
    QiProxy() : m_obj(new OwnerProbe(&m_life)) { m_obj->AddRef(); }
    ~QiProxy() override {
        while (m_obj->m_nInternalRefsCount.load() > 0)
            m_obj->GetInternalProxy()->Release();
        m_obj->Release();
    }
    IUnknown* Target() override { return m_obj->GetInternalProxy(); }
    void* ExtraInterface() override { return nullptr; }
    const IID* Extra() override { return nullptr; }
    int32_t Taken() override { return m_obj->m_nInternalRefsCount.load(); }

private:
    Life m_life;
    OwnerProbe* m_obj;
};

struct QiFactory {
    const char* name;
    std::unique_ptr<QiSubject> (*make)();
};

template <class S>
std::unique_ptr<QiSubject> Make() {
    return std::make_unique<S>();
}

const QiFactory kQiSubjects[] = {
    {"null", Make<QiNull<NullPlain>>},
    {"null with extra identifier", Make<QiNull<NullTarget>>},
    {"simple", Make<QiCounted<SimpleProbe>>},
    {"contained without owner", Make<QiCounted<ContainedProbe>>},
    {"owner object", Make<QiCounted<OwnerProbe>>},
    {"owner-or-contained, own owner", Make<QiCounted<SelfOwnedProbe>>},
    {"owner-or-contained with extra identifier", Make<QiSelfOwnedTarget>},
    {"contained with owner, extra identifier", Make<QiContained<ContainedTarget>>},
    {"owner-or-contained with owner", Make<QiContained<ContainedPart>>},
    {"internal reference proxy", Make<QiProxy>},
};

constexpr IID WithByte(IID id, int byte, uint8_t value) {
    id.Data4[byte] = value;
    return id;
}

struct QiQuery {
    const char* name;
    IID iid;
};

const QiQuery kQueries[] = {
    {"IUnknown", IID_IUnknown},
    {"IDropTarget", IID_IDropTarget},
    {"IUnknown with Data1 1", {1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
    {"IUnknown with Data2 1", {0, 1, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
    {"IUnknown with Data3 1", {0, 0, 1, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
    {"IUnknown with last byte 0x47", WithByte(IID_IUnknown, 7, 0x47)},
    {"IDropTarget with first byte 0xC1", WithByte(IID_IDropTarget, 0, 0xC1)},
    {"all zero", {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}},
};

TEST(UnknownQueryInterface, AnswersIUnknownAndTheExtraIdentifierOnly) {
    for (const QiFactory& f : kQiSubjects) {
        for (const QiQuery& q : kQueries) {
            SCOPED_TRACE(std::string(f.name) + " asked for " + q.name);
            auto s = f.make();
            bool isUnknown = q.iid == IID_IUnknown;
            bool isExtra = s->Extra() != nullptr && q.iid == *s->Extra();
            void* pv = reinterpret_cast<void*>(uintptr_t{0x5A5A});
            HRESULT hr = s->Target()->QueryInterface(q.iid, &pv);
            if (isUnknown || isExtra) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(pv, isUnknown ? static_cast<void*>(s->Target()) : s->ExtraInterface());
                EXPECT_EQ(s->Taken(), 1);
                if (pv != nullptr && s->Taken() == 1)
                    static_cast<IUnknown*>(pv)->Release();
            } else {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(pv, nullptr);
                EXPECT_EQ(s->Taken(), 0);
            }
        }
    }
}

TEST(UnknownQueryInterface, NullOutPointerIsRefusedWithoutAReference) {
    for (const QiFactory& f : kQiSubjects) {
        SCOPED_TRACE(f.name);
        auto s = f.make();
        EXPECT_EQ(s->Target()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        EXPECT_EQ(s->Taken(), 0);
    }
}

TEST(UnknownNull, CountsNothing) {
    struct Plain : CIUnknownNullImpl<Plain, IUnknown> {
    } obj;
    IUnknown* u = &obj;
    EXPECT_EQ(u->AddRef(), 1u);
    EXPECT_EQ(u->AddRef(), 1u);
    EXPECT_EQ(u->Release(), 1u);
    EXPECT_EQ(u->Release(), 1u);
    EXPECT_EQ(u->Release(), 1u);
}

// The three failure reports.
struct Report {
    std::string file;
    int line, err, level;
    std::u16string expr;
};
std::vector<Report> g_reports;

int RecordingHook(const char* file, int line, int err, const char16_t* expr, int level) {
    g_reports.push_back({file, line, err, level, expr ? expr : u""});
    return 1;
}

class UnknownReports : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NerSetAssertHook(RecordingHook);
    }
    void TearDown() override { NerSetAssertHook(nullptr); }
};

struct ReportCase {
    const char* name;
    void (*act)();
    int line; // 0: no report
    const char16_t* expr;
    int level;
};

template <class C>
void GetOwnerUnset() {
    C part;
    EXPECT_EQ(part.GetOwner(), nullptr);
}

template <class C>
void GetOwnerSet() {
    NullPlain owner;
    C part;
    part.SetOwner(&owner);
    EXPECT_EQ(part.GetOwner(), &owner);
}

template <class C>
void SetOwnerTwice() {
    NullPlain first, second;
    C part;
    part.SetOwner(&first);
    part.SetOwner(&second);
    EXPECT_EQ(part.m_owner, &second);
    EXPECT_EQ(part.AddRef(), 1u);
    EXPECT_EQ(second.m_calls, 1);
    EXPECT_EQ(first.m_calls, 0);
}

void InternalReleaseWithoutInternalReference() {
    Life life;
    auto* p = new OwnerProbe(&life);
    p->AddRef();
    p->AddRef();
    // Reported, and the release goes on: it drops one of the two references.
    EXPECT_EQ(p->InternalRelease(), 1u);
    EXPECT_EQ(p->m_nInternalRefsCount.load(), -1);
    EXPECT_EQ(p->m_nReleaseDepth.load(), 0);
    EXPECT_EQ(life.notified.load(), 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(life.destroyed.load(), 1);
}

void InternalReleaseBalanced() {
    Life life;
    auto* p = new OwnerProbe(&life);
    p->InternalAddRef();
    EXPECT_EQ(p->InternalRelease(), 0u);
    EXPECT_EQ(life.destroyed.load(), 1);
}

const ReportCase kReportCases[] = {
    {"GetOwner without owner, contained", GetOwnerUnset<ContainedTarget>, 232, u"m_owner!=NULL", 1},
    {"GetOwner without owner, owner-or-contained", GetOwnerUnset<ContainedPart>, 232, u"m_owner!=NULL", 1},
    {"GetOwner with owner, contained", GetOwnerSet<ContainedTarget>, 0, nullptr, 0},
    {"GetOwner with owner, owner-or-contained", GetOwnerSet<ContainedPart>, 0, nullptr, 0},
    {"SetOwner twice, contained", SetOwnerTwice<ContainedTarget>, 288, u"m_owner==NULL", 0},
    {"SetOwner twice, owner-or-contained", SetOwnerTwice<ContainedPart>, 288, u"m_owner==NULL", 0},
    {"internal release below zero", InternalReleaseWithoutInternalReference, 513, u"m_nInternalRefsCount>=0",
     0},
    {"internal release balanced", InternalReleaseBalanced, 0, nullptr, 0},
};

TEST_F(UnknownReports, ReportsCarryTheirLineTextAndLevel) {
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.name);
        g_reports.clear();
        c.act();
        if (c.line == 0) {
            EXPECT_TRUE(g_reports.empty());
            continue;
        }
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_EQ(g_reports[0].file, "ner-unknown");
        EXPECT_EQ(g_reports[0].line, c.line);
        EXPECT_EQ(g_reports[0].err, 0);
        EXPECT_EQ(g_reports[0].expr, c.expr);
        EXPECT_EQ(g_reports[0].level, c.level);
    }
}

// Threads. References are taken and dropped on many threads at once; the counts must come out
// exact and the object must be deleted once, on whichever thread drops the last reference.
constexpr int kThreads = 8;
constexpr int kRounds = 5000;

template <class F>
void OnThreads(F body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            body(t);
        });
    }
    for (auto& th : threads)
        th.join();
}

TEST(RefUnknownThreads, SimpleIdentityIsDeletedOnceByTheLastReleaseOnAnyThread) {
    Life life;
    auto* p = new SimpleProbe(&life);
    p->AddRef();
    for (int t = 0; t < kThreads; ++t)
        p->AddRef();
    std::atomic<int> zeros{0};
    OnThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            p->AddRef();
            void* pv = nullptr;
            if (p->QueryInterface(IID_IUnknown, &pv) == S_OK)
                static_cast<IUnknown*>(pv)->Release();
            p->Release();
        }
        if (t == 0)
            zeros += p->Release() == 0; // the test's own reference, dropped while others run
        zeros += p->Release() == 0;
    });
    EXPECT_EQ(zeros.load(), 1);
    EXPECT_EQ(life.destroyed.load(), 1);
}

TEST(RefUnknownThreads, OwnerCountsStayExactAndTheLastReleaseNotifiesOnItsThread) {
    Life life;
    auto* w = new TestWindow(&life);
    w->Create(); // one external, one internal reference

    // External references taken and dropped on every thread: the caller's own external
    // reference is held throughout, so none of these releases is a last external one.
    OnThreads([&](int) {
        for (int i = 0; i < kRounds; ++i) {
            w->AddRef();
            void* pv = nullptr;
            if (w->QueryInterface(IID_IUnknown, &pv) == S_OK)
                static_cast<IUnknown*>(pv)->Release();
            w->Release();
        }
    });
    EXPECT_EQ(life.notified.load(), 0);
    EXPECT_EQ(w->m_nRefsCount.load(), 2);

    // Internal references through the drop target and the proxy on every thread: an internal
    // release never notifies.
    OnThreads([&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (t % 2 == 0) {
                void* pv = nullptr;
                if (w->m_drop.QueryInterface(IID_IDropTarget, &pv) == S_OK)
                    static_cast<ITestDropTarget*>(pv)->Release();
            } else {
                w->GetInternalProxy()->AddRef();
                w->GetInternalProxy()->Release();
            }
        }
    });
    EXPECT_EQ(life.notified.load(), 0);
    EXPECT_EQ(w->m_nRefsCount.load(), 2);
    EXPECT_EQ(w->m_nInternalRefsCount.load(), 1);
    EXPECT_EQ(w->m_nReleaseDepth.load(), 0);
    EXPECT_EQ(w->m_drop.m_nRefsCount.load(), 0);

    // The last external reference handed to another thread and dropped there.
    std::atomic<ULONG> last{99};
    std::thread([&] { last = w->Release(); }).join();
    EXPECT_EQ(last.load(), 0u);
    EXPECT_EQ(life.notified.load(), 1);
    EXPECT_EQ(life.destroyed.load(), 1);
}

} // namespace
