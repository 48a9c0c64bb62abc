#include "lingo/parent_script_object.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "host/host.h"
#include "lingo/operators.h"

namespace lingo {
namespace {

// The owner of the script's own objects: no Xtra, so no method of one takes them as its object.
class NoXtra final : public host::Xtra {
  public:
    const std::string& name() const override { return name_; }
    moa::HostResult registrationResult() const override { return moa::kErrNoClass; }
    const std::string& methodTableText() const override { return name_; }
    const std::vector<host::MethodInfo>& methods() const override { return methods_; }
    const host::MethodInfo* findMethod(std::string_view) const override { return nullptr; }
    const host::EntryPoints& entryPoints() const override { return entryPoints_; }
    host::CallResult newObject(const std::vector<Value>&) override {
        return {moa::kErrNoClass, Value()};
    }
    host::CallResult call(std::string_view, const std::vector<Value>&) override {
        return {moa::kErrNoClass, Value()};
    }
    host::CallResult callSelector(int32_t, const std::vector<Value>&) override {
        return {moa::kErrNoClass, Value()};
    }

  private:
    const std::string name_{};
    const std::vector<host::MethodInfo> methods_{};
    const host::EntryPoints entryPoints_{};
};

NoXtra& noXtra() {
    static NoXtra none;
    return none;
}

std::atomic<uint64_t> objectsMade{0};

}  // namespace

void ScriptObjects::add(ParentScriptObject* object) {
    const std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(object);
    live_count_.store(live_.size());
}

void ScriptObjects::remove(ParentScriptObject* object) {
    const std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(object);
    live_count_.store(live_.size());
}

namespace {

using host::HeapBody;
using host::ValueAccess;

// The body of a value that can be part of a cycle: a list, a property list or an object of a
// parent script; null for anything else.
HeapBody* cyclic(const Value& v) {
    HeapBody* body = ValueAccess::body(v);
    if (body == nullptr) return nullptr;
    switch (body->kind()) {
        case moa::kKindList:
        case moa::kKindPropList:
            return body;
        case moa::kKindObject:
            return parentScriptObject(v) != nullptr ? body : nullptr;
        default:
            return nullptr;
    }
}

// Calls each(child) for every reference the body holds to a body that can be part of a cycle.
template <typename Each>
void forEachReference(HeapBody* body, Each each) {
    auto visit = [&](const Value& v) {
        if (HeapBody* child = cyclic(v)) each(child);
    };
    switch (body->kind()) {
        case moa::kKindList: {
            auto* list = static_cast<host::ListBody*>(body);
            for (size_t i = 0; i < list->size(); ++i)
                visit((*list)[i]);
            break;
        }
        case moa::kKindPropList:
            for (const auto& [key, element] : static_cast<host::PropListBody*>(body)->entries) {
                visit(key);
                visit(element);
            }
            break;
        case moa::kKindObject:
            for (const Value& v :
                 static_cast<ParentScriptObject*>(static_cast<host::ObjectBody*>(body))
                     ->properties())
                visit(v);
            break;
        default:
            break;
    }
}

// A value that holds a reference to the body.
Value held(HeapBody* body) {
    body->addReference();
    return ValueAccess::adoptBits(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(body)));
}

// Lets go of everything the body holds.
void empty(HeapBody* body) {
    switch (body->kind()) {
        case moa::kKindList: {
            auto* list = static_cast<host::ListBody*>(body);
            while (list->size() > 0)
                list->take(list->size() - 1);
            break;
        }
        case moa::kKindPropList: {
            std::vector<std::pair<Value, Value>> old;
            old.swap(static_cast<host::PropListBody*>(body)->entries);
            break;
        }
        case moa::kKindObject:
            static_cast<ParentScriptObject*>(static_cast<host::ObjectBody*>(body))
                ->clearProperties();
            break;
        default:
            break;
    }
}

}  // namespace

size_t ScriptObjects::collect() {
    // The record stays locked until the garbage is held: an object whose last reference goes on
    // another thread meanwhile waits in its destructor, its properties whole, and is passed over.
    std::unique_lock<std::mutex> lock(mutex_);
    // Every body reachable from the objects, with the references the others of them hold to it;
    // each is expanded once, without recursion.
    std::unordered_map<HeapBody*, int32_t> inside;
    std::vector<HeapBody*> pending;
    for (ParentScriptObject* object : live_) {
        if (object->references() == 0) continue;
        inside.emplace(object, 0);
        pending.push_back(object);
    }
    while (!pending.empty()) {
        HeapBody* body = pending.back();
        pending.pop_back();
        forEachReference(body, [&](HeapBody* child) {
            auto [at, fresh] = inside.emplace(child, 0);
            ++at->second;
            if (fresh) pending.push_back(child);
        });
    }
    // Held from outside: more references than those from inside. They and what they reach live.
    std::unordered_set<HeapBody*> alive;
    for (const auto& [body, references] : inside) {
        if (body->references() > references && alive.insert(body).second) pending.push_back(body);
    }
    while (!pending.empty()) {
        HeapBody* body = pending.back();
        pending.pop_back();
        forEachReference(body, [&](HeapBody* child) {
            if (alive.insert(child).second) pending.push_back(child);
        });
    }
    // The rest only hold each other: each is held here while all are emptied, then freed.
    std::vector<Value> garbage;
    size_t objects = 0;
    for (const auto& [body, references] : inside) {
        if (alive.count(body) != 0 || body->references() == 0) continue;
        garbage.push_back(held(body));
        if (body->kind() == moa::kKindObject) ++objects;
    }
    lock.unlock();
    for (const Value& v : garbage)
        empty(ValueAccess::body(v));
    garbage.clear();
    // The next look when as many objects again are made, and at least one for every 16 bodies
    // this one went through, so that a large song an object holds is not walked at every turn.
    const size_t live = live_count_.load();
    nextCollection_ = live + std::max({kFirstCollection, live, alive.size() / 16});
    return objects;
}

void ScriptObjects::release() {
    // A reference to each first, so none is freed while the others' properties go; one whose
    // last reference went on another thread is on its way out already.
    std::vector<Value> held;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held.reserve(live_.size());
        for (ParentScriptObject* object : live_)
            if (object->references() > 0) held.push_back(Value::object(object));
    }
    for (const Value& v : held)
        parentScriptObject(v)->clearProperties();
}

std::string ScriptReference::literal() const {
    return "(script \"" + script_->name + "\")";
}

host::Xtra& ScriptReference::owner() const {
    return noXtra();
}

ParentScriptObject::ParentScriptObject(std::shared_ptr<const ScriptDefinition> script,
                                       std::shared_ptr<ScriptObjects> objects)
    : script_(std::move(script)),
      properties_(script_->properties.size()),
      objects_(std::move(objects)),
      number_(++objectsMade) {
    objects_->add(this);
}

ParentScriptObject::~ParentScriptObject() {
    objects_->remove(this);
}

std::string ParentScriptObject::literal() const {
    char number[32];
    std::snprintf(number, sizeof number, "%llx", static_cast<unsigned long long>(number_));
    return "<offspring \"" + script_->name + "\" " + std::to_string(references()) + " " + number +
           ">";
}

std::string ParentScriptObject::named() const {
    return "<offspring \"" + script_->name + "\">";
}

host::Xtra& ParentScriptObject::owner() const {
    return noXtra();
}

Value* ParentScriptObject::ownProperty(const std::string& key) {
    auto found = script_->propertyIndex.find(key);
    return found == script_->propertyIndex.end() ? nullptr : &properties_[found->second];
}

ParentScriptObject* ParentScriptObject::ancestor() {
    const Value* v = ownProperty("ancestor");
    return v == nullptr ? nullptr : parentScriptObject(*v);
}

void ParentScriptObject::clearProperties() {
    // Moved out first: releasing a value may free objects that look at this one.
    std::vector<Value> old(properties_.size());
    old.swap(properties_);
}

ParentScriptObject* parentScriptObject(const Value& v) {
    return dynamic_cast<ParentScriptObject*>(v.asObject());
}

ScriptReference* scriptReference(const Value& v) {
    return dynamic_cast<ScriptReference*>(v.asObject());
}

Value newScriptReference(std::shared_ptr<const ScriptDefinition> script) {
    auto* body = new ScriptReference(std::move(script));
    Value v = Value::object(body);
    body->release();  // the value holds the one reference
    return v;
}

Value newParentScriptObject(std::shared_ptr<const ScriptDefinition> script,
                            const std::shared_ptr<ScriptObjects>& objects) {
    auto* body = new ParentScriptObject(std::move(script), objects);
    Value v = Value::object(body);
    body->release();
    return v;
}

namespace {

// The object, then its ancestors in turn, until visit is true for one; that one, or null.
template <typename Visit>
ParentScriptObject* throughAncestors(ParentScriptObject* object, Visit visit) {
    std::vector<const ParentScriptObject*> passed;
    for (ParentScriptObject* at = object; at != nullptr; at = at->ancestor()) {
        if (std::find(passed.begin(), passed.end(), at) != passed.end())
            throw ScriptFailure{"the ancestors of " + object->named() +
                                " come back to one of them"};
        if (passed.size() >= static_cast<size_t>(kMaxAncestors))
            throw ScriptFailure{"more than " + std::to_string(kMaxAncestors) + " ancestors"};
        passed.push_back(at);
        if (visit(*at)) return at;
    }
    return nullptr;
}

}  // namespace

Value* findProperty(ParentScriptObject& object, const std::string& key) {
    Value* found = nullptr;
    throughAncestors(&object, [&](ParentScriptObject& at) {
        found = at.ownProperty(key);
        return found != nullptr;
    });
    return found;
}

void setProperty(ParentScriptObject& object, const std::string& key, const std::string& name,
                 Value v) {
    Value* found = findProperty(object, key);
    if (found == nullptr)
        throw ScriptFailure{"property #" + name + " not found in " + object.named()};
    *found = std::move(v);
}

HandlerPlace findHandler(ParentScriptObject& object, const std::string& key, bool skipSelf) {
    HandlerPlace place;
    ParentScriptObject* start = skipSelf ? object.ancestor() : &object;
    if (start == nullptr) return place;
    ParentScriptObject* holder = throughAncestors(start, [&](ParentScriptObject& at) {
        auto found = at.script()->handlers.find(key);
        if (found == at.script()->handlers.end()) return false;
        place.handler = found->second;
        return true;
    });
    if (holder != nullptr) place.holder = Value::object(holder);
    return place;
}

}  // namespace lingo
