// Parent scripts' objects: a script named as a value (script "name") and the objects new makes
// of it. Both are object values. An object holds the properties its script declares, each VOID
// until set; a property or handler its script lacks is looked for in its ancestor (the property
// "ancestor", when the script declares it), and in that one's ancestor, up to kMaxAncestors.
//
// Objects are counted references like lists, so an object that holds itself, directly or
// through lists and other objects, would outlive every variable. The runner that made them
// records them in a ScriptObjects, which finds such cycles that nothing else holds any more and
// frees them (as the objects made since the last time outnumber those alive then), and frees
// every object still alive when the runner ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/value_body.h"
#include "lingo/syntax.h"

namespace lingo {

using host::Value;

// Ancestors looked through for one property or handler; a longer chain, or one that comes back
// to an object already passed, is an error.
inline constexpr int kMaxAncestors = 100;

class ParentScriptObject;

// The objects a runner made that are still alive. Under the script lock, as everything the
// runner does with them.
class ScriptObjects {
  public:
    void add(ParentScriptObject* object);
    void remove(ParentScriptObject* object);
    // Empties the properties of every object still alive, so that those held only by each other
    // are freed.
    void release();
    // Whether enough objects were made since the last collection for another to be worth it.
    bool collectionDue() const { return live_count_.load() >= nextCollection_; }
    // Frees the objects, and the lists among them, that only each other hold: every reference
    // to them comes from their own properties and elements. The references from elsewhere
    // (variables, the runner's own temporaries, an Xtra's lists) keep alive what they reach.
    // Returns the objects freed.
    size_t collect();

  private:
    // Objects alive before the first collection.
    static constexpr size_t kFirstCollection = 1000;

    std::mutex mutex_;
    std::set<ParentScriptObject*> live_;
    std::atomic<size_t> live_count_{0};
    size_t nextCollection_ = kFirstCollection;
};

// script "name": the script itself, from which new makes objects.
class ScriptReference final : public host::ObjectBody {
  public:
    explicit ScriptReference(std::shared_ptr<const ScriptDefinition> script)
        : script_(std::move(script)) {}
    std::string literal() const override;  // (script "name")
    host::Xtra& owner() const override;
    const std::shared_ptr<const ScriptDefinition>& script() const { return script_; }

  private:
    std::shared_ptr<const ScriptDefinition> script_;
};

class ParentScriptObject final : public host::ObjectBody {
  public:
    ParentScriptObject(std::shared_ptr<const ScriptDefinition> script,
                       std::shared_ptr<ScriptObjects> objects);
    ~ParentScriptObject() override;
    ParentScriptObject(const ParentScriptObject&) = delete;
    ParentScriptObject& operator=(const ParentScriptObject&) = delete;

    // <offspring "name" REFERENCES NUMBER>, as the language's window shows an object: the
    // references held to it and a number of its own (in hexadecimal).
    std::string literal() const override;
    host::Xtra& owner() const override;
    const std::shared_ptr<const ScriptDefinition>& script() const { return script_; }
    // <offspring "name">, for messages.
    std::string named() const;

    // The property of this object itself, not its ancestors', or null.
    Value* ownProperty(const std::string& key);
    // The ancestor: an object, or null.
    ParentScriptObject* ancestor();
    const std::vector<Value>& properties() const { return properties_; }
    void clearProperties();

  private:
    std::shared_ptr<const ScriptDefinition> script_;
    std::vector<Value> properties_;  // in the order of script_->properties
    std::shared_ptr<ScriptObjects> objects_;
    uint64_t number_;
};

// The body behind v, or null when v is no such object.
ParentScriptObject* parentScriptObject(const Value& v);
ScriptReference* scriptReference(const Value& v);

Value newScriptReference(std::shared_ptr<const ScriptDefinition> script);
Value newParentScriptObject(std::shared_ptr<const ScriptDefinition> script,
                            const std::shared_ptr<ScriptObjects>& objects);

// The property on object or its nearest ancestor that has it, or null. Throws ScriptFailure
// for a chain of ancestors too long or circular.
Value* findProperty(ParentScriptObject& object, const std::string& key);
// Sets the property where it is, on the object or an ancestor; name is the key as written, for
// the message. Throws ScriptFailure when none has it, or as findProperty does.
void setProperty(ParentScriptObject& object, const std::string& key, const std::string& name,
                 Value v);

// Where a handler called on an object is: the object (or ancestor) whose script has it, and the
// handler.
struct HandlerPlace {
    Value holder;
    std::shared_ptr<HandlerDefinition> handler;
};
// The handler on object or its nearest ancestor; from the ancestor on with skipSelf
// (callAncestor). holder VOID when none has it; throws ScriptFailure as findProperty does.
HandlerPlace findHandler(ParentScriptObject& object, const std::string& key, bool skipSelf);

}  // namespace lingo
