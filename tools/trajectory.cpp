// SPDX-License-Identifier: MIT
// Runs the program's own start-up, world and tick for the first 10 s of simulated time and
// writes what the ball does, for scripts/plot to draw:
//   trajectory FILE  the ball per tick: t x y z
//   contacts FILE    each bounce as it begins: t x y body
//   scene FILE       the outline of each box in the plane z = 0, from its shape and pose
//   colours FILE     each body's diffuse colour as the program holds it, as #rrggbb: ball, board,
//                    floor (what a face turned full to the light shows)
// Usage: trajectory DIRECTORY (the files are written there)
#include "harness.h"
#include "program.h"
#include "scene_boxes.h"
#include "world_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{

BounceRule bounces;
FILE *contacts = nullptr;
int substeps = 0; // each ends 1/60 s after the last

const char *nameOf(const btCollisionObject *body)
{
    return body == floorRigidBody           ? "floor"
           : body == firstPlatformRigidBody ? "first_board"
                                            : "second_board";
}

void noteContacts(btDynamicsWorld *dynamics, btScalar)
{
    ++substeps;
    if (bounces.substep(*dynamics->getDispatcher(), sphereRigidBody,
                        [](const btCollisionObject *, const btManifoldPoint &) {})) {
        const btVector3 at = sphereRigidBody->getWorldTransform().getOrigin();
        fprintf(contacts, "%.4f %.4f %.4f %s\n", substeps / 60.0, at.x(), at.y(),
                nameOf(bounces.bouncer()));
    }
}

void writeColour(FILE *file, const char *name, const GLfloat *diffuse)
{
    fprintf(file, "%s #", name);
    for (int i = 0; i < 3; ++i)
        fprintf(file, "%02x", unsigned(std::lround(std::clamp(diffuse[i], 0.0f, 1.0f) * 255)));
    fprintf(file, "\n");
}

void writeOutline(FILE *file, const SceneBox &box)
{
    const btTransform pose = poseOf(box.body);
    const btScalar x = box.width / 2, y = box.height / 2;
    const btVector3 corners[] = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}, {-x, -y, 0}};
    for (const btVector3 &corner : corners) {
        const btVector3 p = pose * corner;
        fprintf(file, "%.4f %.4f\n", p.x(), p.y());
    }
    fprintf(file, "\n\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    FILE *trajectory = fopen((directory + "/trajectory").c_str(), "w");
    contacts = fopen((directory + "/contacts").c_str(), "w");
    FILE *scene = fopen((directory + "/scene").c_str(), "w");
    FILE *colours = fopen((directory + "/colours").c_str(), "w");
    if (!trajectory || !contacts || !scene || !colours) {
        perror(argv[1]);
        return 1;
    }

    return runProgram({}, [&] {
        // Start-up has run the first tick already; count it.
        world->setInternalTickCallback(noteContacts);
        for (int tick = 1; tick <= 625; ++tick) {
            if (tick > 1)
                tickDirectly(1);
            const btVector3 at = poseOf(sphereRigidBody).getOrigin();
            fprintf(trajectory, "%.4f %.4f %.4f %.4f\n", tick * 0.016, at.x(), at.y(), at.z());
        }
        for (const SceneBox &box : sceneBoxes)
            writeOutline(scene, box);
        fclose(trajectory);
        fclose(contacts);
        fclose(scene);
        writeColour(colours, "ball", sphereMaterialDiffuse);
        writeColour(colours, "board", platformMaterialDiffuse);
        writeColour(colours, "floor", floorMaterialDiffuse);
        fclose(colours);
    });
}
