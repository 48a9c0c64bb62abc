// The utility Xtra's own critical region, separate from the sequencer's engine lock. The first
// Call of any method creates it; destroying the Xtra's own instance deletes it.
#pragma once

namespace utility {

class UtilityLock {
  public:
    // Sets the creation flag, then creates the region; nothing when it exists already.
    static void createIfMissing();
    // Deletes the region and clears the flag, so a later Call would create it again.
    static void destroy();
    static bool exists();

    // Enter and leave do nothing while the region does not exist. Entering waits without limit;
    // the thread holding the region may enter it again.
    static void enter();
    static void leave();

    // Holds the region for the lifetime of the scope.
    class Scope {
      public:
        Scope() { enter(); }
        ~Scope() { leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

}  // namespace utility
