// SPDX-License-Identifier: MIT
// What the code built around main.cpp reads from the program's world, written once for all of
// it: the world's clock, which Bullet keeps protected, and the ball's bounces, counted as the
// plots (tools/trajectory) mark them and the page (web/teach/state.cpp) counts them.
#pragma once

#include <btBulletDynamicsCommon.h>

// A member pointer named through a derived class reaches the protected clock without casting
// the world to what it is not.
struct WorldClock : btDiscreteDynamicsWorld {
    // The time left over after the last fixed substep, short of another.
    static constexpr btScalar btDiscreteDynamicsWorld::*localTime = &WorldClock::m_localTime;
    static constexpr btScalar btDiscreteDynamicsWorld::*fixedTimeStep =
        &WorldClock::m_fixedTimeStep;
};

// A bounce begins in a substep in which a body pushes the ball with an impulse above
// bounceImpulse, unless the same body did in the substep before: lying still, the ball takes
// m g / 60 = 0.16 a substep from what carries it, and a bounce takes more.
class BounceRule
{
  public:
    static constexpr btScalar bounceImpulse = 0.5f;

    // After a substep: whether a bounce began in it. pushed(other, point) is called for every
    // contact point at which another body pushed the ball in it (any impulse above 0).
    template <class Pushed>
    bool substep(btDispatcher &contacts, const btCollisionObject *ball, Pushed pushed)
    {
        const btCollisionObject *now = nullptr;
        for (int i = 0; i < contacts.getNumManifolds(); ++i) {
            const btPersistentManifold *m = contacts.getManifoldByIndexInternal(i);
            const btCollisionObject *other = m->getBody0() == ball   ? m->getBody1()
                                             : m->getBody1() == ball ? m->getBody0()
                                                                     : nullptr;
            for (int p = 0; other && p < m->getNumContacts(); ++p) {
                const btManifoldPoint &point = m->getContactPoint(p);
                if (point.getAppliedImpulse() <= 0)
                    continue;
                pushed(other, point);
                if (point.getAppliedImpulse() > bounceImpulse)
                    now = other;
            }
        }
        const bool began = now && now != last;
        last = now;
        return began;
    }

    // What pushed the ball above bounceImpulse in the last substep, if anything did.
    const btCollisionObject *bouncer() const
    {
        return last;
    }

  private:
    const btCollisionObject *last = nullptr;
};
