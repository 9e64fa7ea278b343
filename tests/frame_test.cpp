// SPDX-License-Identifier: MIT
// What a frame shows, read back from the real OpenGL context on a private X server.
#include "harness.h"
#include "program.h"
#include "ray_caster.h"
#include "scene_boxes.h"
#include "surfaces.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

Surface surfaceAt(const Image &image, const btVector3 &world)
{
    const btVector3 window = projectToWindow(world);
    const int x = int(std::lround(window.x())), y = int(std::lround(window.y()));
    EXPECT_TRUE(x >= 0 && y >= 0 && x < image.width && y < image.height)
        << "(" << world.x() << ", " << world.y() << ", " << world.z() << ") is out of view";
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return unknown;
    const Rgb &p = image.at(x, y);
    const Surface surface = classify(p);
    if (surface == unknown)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p.r) << ", " << int(p.g)
                      << ", " << int(p.b) << ": no surface";
    return surface;
}

#define EXPECT_SURFACE(image, point, expected)                                                     \
    EXPECT_STREQ(surfaceNames[surfaceAt(image, point)], surfaceNames[expected])

// Draws a frame now, as the display callback does, and reads it back. Saved as a PPM when
// FRAME_DIR is set, for looking at.
Image frame(const std::string &name)
{
    draw();
    Image image = readWindow();
    if (const char *dir = std::getenv("FRAME_DIR"))
        savePpm(image, std::string(dir) + "/" + name + ".ppm");
    return image;
}

// Before runProgram: keeps the program's own ticks from firing, so that the test decides when
// the world moves.
void holdTheClock()
{
    toolkit::forwardTimers = false;
}

// Ticks directly until done() holds, for at most a minute of simulated time: whether it did.
bool tickDirectlyUntil(const std::function<bool()> &done)
{
    for (int tick = 0; tick < 3750; ++tick) {
        if (done())
            return true;
        tickDirectly(1);
    }
    return done();
}

// Whether the ball's whole disc lies inside a window of this size, seen through the program's
// camera. The outline of a sphere seen in perspective is a little wider than its radius at
// its centre's depth; 1.2 radii covers it anywhere in this view.
bool ballWhollyInView(int width = 400, int height = 400)
{
    const Camera camera(width, height);
    const btVector3 centre = poseOf(sphereRigidBody).getOrigin();
    const float reach = 1.2f * sphereRadius;
    for (const btVector3 &offset :
         {camera.right * reach, camera.right * -reach, camera.up * reach, camera.up * -reach}) {
        const btVector3 window = camera.project(centre + offset);
        if (window.z() <= 0 || window.x() < 0 || window.y() < 0 || window.x() >= float(width) ||
            window.y() >= float(height))
            return false;
    }
    return true;
}

// The ball in flight and wholly in view, and fallen by its own size since it started, so that a
// ball drawn where it started would show elsewhere.
bool ballFallenIntoView()
{
    return !touchingTheBall() && ballWhollyInView() &&
           spherePosY - poseOf(sphereRigidBody).getOrigin().y() > 2 * sphereRadius;
}

// A point on the floor's top face, this far from its centre along x and z.
btVector3 onTheFloor(float alongX, float alongZ)
{
    return btVector3(floorPosX + alongX, floorTop(), floorPosZ + alongZ);
}

Scene sceneWithBallAt(const Image &image, const btVector3 &ballCentre);

// What the ray caster sees at a point's pixel, or unknown where it is out of view.
Surface castAt(const Scene &scene, const std::vector<Hit> &hits, const Image &image,
               const btVector3 &point)
{
    const btVector3 window = scene.camera.project(point);
    const int x = int(window.x()), y = int(window.y());
    if (window.z() <= 0 || x < 0 || y < 0 || x >= image.width || y >= image.height)
        return unknown;
    return hits[size_t(y) * image.width + x].surface;
}

TEST(Frame, ShowsEachBodyInItsOwnColourOnTheClearColour)
{
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0 && ballFallenIntoView(); });
        const Image image = frame("in-flight");
        ASSERT_EQ(image.width, 400);
        ASSERT_EQ(image.height, 400);

        expectClearColourWhereNoBodyIs(image);
        const btVector3 ballCentre = poseOf(sphereRigidBody).getOrigin();
        EXPECT_EQ(touchingTheBall(), nullptr) << "in flight";
        EXPECT_SURFACE(image, ballCentre, ball);
        // Two points of the floor, where no board stands in front of them.
        const Scene scene = sceneWithBallAt(image, ballCentre);
        const std::vector<Hit> hits = castPixels(scene, image.width, image.height);
        int floorSeen = 0;
        for (const btVector3 &point : {onTheFloor(1, 1), onTheFloor(-1, -3)})
            if (castAt(scene, hits, image, point) == floorSlab) {
                ++floorSeen;
                EXPECT_SURFACE(image, point, floorSlab);
            }
        EXPECT_GT(floorSeen, 0) << "points of the floor in view";
        const btVector3 firstCentre(firstPlatformPosX, firstPlatformPosY, firstPlatformPosZ);
        const btVector3 secondCentre(secondPlatformPosX, secondPlatformPosY, secondPlatformPosZ);
        EXPECT_SURFACE(image, firstCentre, platform);
        EXPECT_SURFACE(image, secondCentre, platform);

        // The boards share one colour: only how squarely the light meets them may differ.
        const btVector3 first = projectToWindow(firstCentre);
        const btVector3 second = projectToWindow(secondCentre);
        const Rgb a = image.at(int(first.x()), int(first.y()));
        const Rgb b = image.at(int(second.x()), int(second.y()));
        const btVector3 litA(a.r - ambient, a.g - ambient, a.b - ambient);
        const btVector3 litB(b.r - ambient, b.g - ambient, b.b - ambient);
        EXPECT_GT(litA.dot(litB) / (litA.length() * litB.length()), 0.999f);

        // Nothing is drawn in a colour of no body.
        int unexplained = 0;
        for (const Rgb &p : image.pixels)
            unexplained += classify(p) == unknown;
        EXPECT_LT(unexplained, 400) << "pixels that are no surface (edges blend a little)";
    });
}

TEST(Frame, OnlyTheBallMovesBetweenFrames)
{
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0 && ballFallenIntoView(); });
        const btVector3 before = poseOf(sphereRigidBody).getOrigin();
        const Image a = frame("before");
        // Moved on by more than its own size, and still in view.
        runEventsUntil([before] {
            return ballWhollyInView() &&
                   (poseOf(sphereRigidBody).getOrigin() - before).length() > 2 * sphereRadius;
        });
        const btVector3 after = poseOf(sphereRigidBody).getOrigin();
        const Image b = frame("after");

        // Every pixel that changed lies where the ball was or is now.
        const btVector3 centres[] = {projectToWindow(before), projectToWindow(after)};
        const float radius =
            (projectToWindow(before + btVector3(0, sphereRadius, 0)) - centres[0]).length() + 3;
        int changed = 0, elsewhere = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const Rgb &p = a.at(x, y), &q = b.at(x, y);
                if (p.r == q.r && p.g == q.g && p.b == q.b)
                    continue;
                ++changed;
                const btVector3 here(float(x), float(y), 0);
                bool nearBall = false;
                for (btVector3 c : centres)
                    nearBall |= (here - btVector3(c.x(), c.y(), 0)).length() <= radius;
                elsewhere += !nearBall;
            }
        EXPECT_GT(changed, 100) << "the ball moved";
        EXPECT_EQ(elsewhere, 0) << "static bodies and their shading stay put";
    });
}

// Points on each box's top face, just inside and just outside its edges, as fractions of its
// half sizes: the drawn box must be exactly the collision box. A point the scene's numbers
// put out of view, or behind another body as the ray caster sees it, is left out.
void expectDrawnAtCollisionSize(const Image &image)
{
    const Scene scene = sceneWithBallAt(image, poseOf(sphereRigidBody).getOrigin());
    const std::vector<Hit> hits = castPixels(scene, image.width, image.height);
    int checked = 0, probes = 0;
    auto seen = [&](const btVector3 &point) {
        ++probes;
        return castAt(scene, hits, image, point);
    };
    for (const SceneBox &box : sceneBoxes) {
        SCOPED_TRACE(box.name);
        const btTransform pose = poseOf(box.body);
        // Each box is turned half about x, so its own -y face is the one on top.
        auto onTop = [&](float alongX, float alongZ) {
            return pose *
                   btVector3(alongX * box.width / 2, -box.height / 2, alongZ * box.depth / 2);
        };
        auto expectAt = [&](const btVector3 &point, Surface expected) {
            if (seen(point) != expected)
                return;
            ++checked;
            EXPECT_SURFACE(image, point, expected);
        };
        if (box.surface == floorSlab) {
            expectAt(onTop(0.95f, 0), floorSlab); // the right-hand edge
            expectAt(onTop(1.05f, 0), background);
            // and the far edge, at world -z, which is the floor's own +z
            expectAt(onTop(0, 0.95f), floorSlab);
            expectAt(onTop(0, 1.05f), background);
            expectAt(onTop(0.8f, 0.8f), floorSlab);
        } else {
            for (float end : {-1.f, 1.f}) {
                expectAt(onTop(end * 0.9f, 0), platform);
                const Surface beyond = seen(onTop(end * 1.15f, 0));
                if (beyond != unknown && beyond != platform) {
                    ++checked;
                    EXPECT_NE(surfaceAt(image, onTop(end * 1.15f, 0)), platform);
                }
            }
            expectAt(onTop(0, 0.6f), platform);
        }
    }
    EXPECT_GT(checked, probes / 2) << "points on the boxes' edges in view";
}

TEST(Frame, BoxesAreDrawnAtTheirCollisionSize)
{
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0; }); // the window is up and sized
        expectDrawnAtCollisionSize(frame("start"));
    });
}

TEST(Frame, ChangedSizesChangeTheDrawnBoxesToo)
{
    floorWidth = 7;
    floorDepth = 8;
    firstPlatformWidth = 2;
    secondPlatformWidth = 2.5f;
    runProgram({}, [] {
        EXPECT_FLOAT_EQ(firstPlatformShape->getHalfExtentsWithMargin().x(), 1);
        runEventsUntil([] { return toolkit::swaps > 0; });
        expectDrawnAtCollisionSize(frame("resized-boxes"));
    });
}

// A double-buffered window shows a frame only once it is finished. Between the frame's clear
// and its swap, with what is drawn so far pushed out to the window, the window still shows the
// last whole frame; a single-buffered one would show the cleared, half-drawn one.
TEST(Frame, TheWindowShowsOnlyFinishedFrames)
{
    holdTheClock();
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0; });
        ASSERT_TRUE(tickDirectlyUntil(ballFallenIntoView));
        const Image last = frame("finished");
        tickDirectly(10); // and has moved on
        Image midFrame;
        toolkit::afterClear = [&midFrame] {
            glFlush();
            midFrame = readWindow();
        };
        const Image next = frame("next");
        toolkit::afterClear = nullptr;
        if (const char *dir = std::getenv("FRAME_DIR"))
            savePpm(midFrame, std::string(dir) + "/mid-frame.ppm");
        ASSERT_EQ(midFrame.width, last.width) << "the window was read in the middle of the frame";
        int clear = 0;
        for (const Rgb &p : midFrame.pixels)
            clear += isClearColour(p);
        EXPECT_TRUE(sameImage(midFrame, last))
            << "in the middle of a frame the window shows something other than the last one: "
            << clear << " of its " << midFrame.pixels.size() << " pixels the clear colour";
        EXPECT_FALSE(sameImage(next, last)) << "once swapped, the next frame shows";
    });
}

// The height in pixels of the ball's disc, and its width.
std::pair<int, int> ballExtent(const Image &image)
{
    int top = -1, bottom = image.height, left = image.width, right = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (classify(image.at(x, y)) == ball) {
                top = std::max(top, y);
                bottom = std::min(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GE(top, 0) << "the ball is in view";
    return {top - bottom + 1, right - left + 1};
}

TEST(Frame, AWiderWindowShowsMoreOfTheSceneUnstretched)
{
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0 && ballFallenIntoView(); });
        const auto [narrowHeight, narrowWidth] = ballExtent(frame("square"));

        toolkit::forwardTimers = false; // hold the ball still while the window changes
        glutReshapeWindow(800, 400);
        runEventsUntil([] {
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            return viewport[2] == 800;
        });
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], 800);
        EXPECT_EQ(viewport[3], 400);

        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        const float focal = 1 / std::tan(25 * float(M_PI) / 180); // 50-degree vertical view
        EXPECT_NEAR(projection[5], focal, 1e-5f);
        EXPECT_NEAR(projection[0], focal / 2, 1e-5f) << "aspect 2";

        const Image wide = frame("wide");
        ASSERT_EQ(wide.width, 800);
        const auto [wideHeight, wideWidth] = ballExtent(wide);
        EXPECT_NEAR(wideHeight, narrowHeight, 1) << "same scale";
        EXPECT_NEAR(wideWidth, narrowWidth, 1) << "not stretched sideways";
        // More is seen sideways: the far-right of the wide view is beyond the square one.
        EXPECT_EQ(classify(wide.at(799, 399)), background);
    });
}

TEST(Frame, DegenerateWindowSizesKeepTheProjectionFinite)
{
    runProgram({}, [] {
        for (const auto &[width, height] :
             {std::pair{400, 0}, {0, 400}, {0, 0}, {1, 1}, {4000, 1}, {1, 4000}}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            resize(width, height);
            GLfloat projection[16];
            glGetFloatv(GL_PROJECTION_MATRIX, projection);
            for (float value : projection)
                EXPECT_TRUE(std::isfinite(value));
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            EXPECT_EQ(viewport[2], width);
            EXPECT_EQ(viewport[3], height);
        }
        resize(400, 0);
        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        const float focal = 1 / std::tan(25 * float(M_PI) / 180);
        EXPECT_NEAR(projection[0], focal / 400, 1e-6f) << "a zero height counts as one pixel";
    });
}

//------------------------------------------------------------------------------------------------
// Whole frames beside what the ray caster (ray_caster.h) says a viewer should see
//------------------------------------------------------------------------------------------------

// The scene as the world holds it, with the ball where the caller says it should be drawn.
Scene sceneWithBallAt(const Image &image, const btVector3 &ballCentre)
{
    Scene scene{Camera(image.width, image.height),
                {},
                ballCentre,
                sphereShape->getRadius(),
                sphereMaterialDiffuse,
                {}};
    scene.light = lightPosition(scene.camera);
    for (const SceneBox &box : sceneBoxes)
        scene.boxes.push_back({box.body->getWorldTransform(), box.shape->getHalfExtentsWithMargin(),
                               box.surface, box.diffuse});
    return scene;
}

struct Comparison {
    int checked = 0, wrong = 0;
    int ballChecked = 0, wrongBall = 0; // the same, only where the ball should show
    std::string examples;
};

std::string describe(const Rgb &p)
{
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) +
           ")";
}

// Whether each pixel shows the body nearest the eye along its ray, or the clear colour where
// there is none. An unlit point shows only the ambient grey, which is no body's colour.
Comparison compareWithScene(const Image &image, const Scene &scene)
{
    const std::vector<Hit> hits = castPixels(scene, image.width, image.height);
    Comparison result;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (!settled(hits, image.width, image.height, x, y))
                continue;
            const Hit &hit = hits[size_t(y) * image.width + x];
            ++result.checked;
            result.ballChecked += hit.surface == ball;
            const Rgb &p = image.at(x, y);
            const Surface shown = classify(p);
            bool right = shown == hit.surface;
            if (!right && shown == unknown && hit.surface != background) {
                const btVector3 expected =
                    litColour(hit.point, hit.normal, hit.diffuse, scene.light);
                // as dark as classify leaves unnamed, with a margin
                right = (expected - btVector3(ambient, ambient, ambient)).length() < 20;
            }
            if (right)
                continue;
            ++result.wrong;
            result.wrongBall += hit.surface == ball;
            if (result.wrong <= 5)
                result.examples += "\n  (" + std::to_string(x) + ", " + std::to_string(y) +
                                   "): " + surfaceNames[hit.surface] + " expected, " + describe(p) +
                                   " shown";
        }
    return result;
}

Comparison expectShowsScene(const Image &image, const Scene &scene, const std::string &what)
{
    const Comparison compared = compareWithScene(image, scene);
    EXPECT_GT(compared.checked, image.width * image.height / 2) << what;
    EXPECT_EQ(compared.wrong, 0) << what << ": pixels that do not show the nearest body ("
                                 << compared.wrongBall
                                 << " of them on the ball), among them:" << compared.examples;
    return compared;
}

// The boxes' faces are lit at their corners and shaded smoothly in between: along an edge the
// colour goes straight from one corner's to the other's, whatever the face is cut into. Checks
// points just inside the edges of every face the camera sees; returns how many it checked.
int expectBoxFacesLit(const Image &image, const Scene &scene)
{
    const std::vector<Hit> hits = castPixels(scene, image.width, image.height);
    int checked = 0, wrong = 0;
    std::string examples;
    for (const Box &box : scene.boxes)
        for (int a = 0; a < 3; ++a)
            for (float side : {-1.0f, 1.0f}) {
                const int b = (a + 1) % 3, c = (a + 2) % 3;
                btVector3 normal(0, 0, 0);
                normal[a] = side;
                const btVector3 worldNormal = box.pose.getBasis() * normal;
                auto corner = [&](float u, float v) {
                    btVector3 local = normal * box.half[a];
                    local[b] = u * box.half[b];
                    local[c] = v * box.half[c];
                    return local;
                };
                auto colourAt = [&](const btVector3 &local) {
                    return litColour(box.pose * local, worldNormal, box.diffuse, scene.light);
                };
                btVector3 lowest(255, 255, 255), highest(0, 0, 0);
                for (float u : {-1.0f, 1.0f})
                    for (float v : {-1.0f, 1.0f}) {
                        lowest.setMin(colourAt(corner(u, v)));
                        highest.setMax(colourAt(corner(u, v)));
                    }
                // Just inside the edge: a sliver of the face's spread across it.
                const float insetB = std::min(0.5f, std::max(0.04f, 0.06f / box.half[b]));
                const float insetC = std::min(0.5f, std::max(0.04f, 0.06f / box.half[c]));
                const float tolerance = 3 + std::max(insetB, insetC) * (highest - lowest).length();
                for (int edge = 0; edge < 4; ++edge)
                    for (float t = -0.9f; t <= 0.91f; t += 0.1f) {
                        // Edges along b at v = -1 and v = 1, then along c at u = -1 and u = 1.
                        const bool alongB = edge < 2;
                        const float fixed = edge % 2 ? 1.0f : -1.0f;
                        const btVector3 from = alongB ? corner(-1, fixed) : corner(fixed, -1);
                        const btVector3 to = alongB ? corner(1, fixed) : corner(fixed, 1);
                        const float f = (t + 1) / 2;
                        const btVector3 expected = colourAt(from).lerp(colourAt(to), f);
                        btVector3 local = from.lerp(to, f);
                        if (alongB)
                            local[c] *= 1 - insetC;
                        else
                            local[b] *= 1 - insetB;
                        const btVector3 window = scene.camera.project(box.pose * local);
                        const int x = int(window.x()), y = int(window.y());
                        if (window.z() <= 0 || !settled(hits, image.width, image.height, x, y))
                            continue;
                        const Hit &hit = hits[size_t(y) * image.width + x];
                        if (hit.surface != box.surface ||
                            (hit.normal - worldNormal).length() > 1e-3f)
                            continue; // covered by something nearer
                        ++checked;
                        const Rgb &p = image.at(x, y);
                        const btVector3 shown(p.r, p.g, p.b);
                        if ((shown - expected).length() <= tolerance)
                            continue;
                        if (++wrong <= 5)
                            examples += "\n  (" + std::to_string(x) + ", " + std::to_string(y) +
                                        "): " + surfaceNames[box.surface] + " " + describe(p) +
                                        ", lit to (" + std::to_string(int(expected.x())) + ", " +
                                        std::to_string(int(expected.y())) + ", " +
                                        std::to_string(int(expected.z())) + ")";
                    }
            }
    EXPECT_EQ(wrong, 0) << "points on the boxes' faces not lit as from the light at (2, 5, 4) "
                           "from the eye:"
                        << examples;
    return checked;
}

TEST(Frame, TheFirstFrameShowsTheSceneFromTheCameraLitByTheLight)
{
    holdTheClock();
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0; });
        // The frame the toolkit asked for, not one the test drew.
        const Image image = readWindow();
        if (const char *dir = std::getenv("FRAME_DIR"))
            savePpm(image, std::string(dir) + "/first.ppm");
        const Scene scene = sceneWithBallAt(image, ballStart());
        expectShowsScene(image, scene, "the first frame, the ball at its start");
        EXPECT_GT(expectBoxFacesLit(image, scene), 100);
    });
}

TEST(Frame, ABigBallIsRoundAndLitFromWhereTheLightIs)
{
    // Big and near the eye, clear of the boards, so that its outline and shading show in detail:
    // 1.8 in radius, 5 units along the line of sight.
    sphereRadius = 1.8f;
    const Camera camera(400, 400);
    const btVector3 centre = camera.eye + camera.forward * 5;
    spherePosX = centre.x();
    spherePosY = centre.y();
    spherePosZ = centre.z();
    holdTheClock();
    runProgram({}, [centre] {
        runEventsUntil([] { return toolkit::swaps > 0; });
        const Image image = frame("big-ball");
        const Scene scene = sceneWithBallAt(image, centre);
        expectShowsScene(image, scene, "the big ball");

        // Each point of the ball as brightly lit as the light at (2, 5, 4) from the eye makes
        // it: brightest where the ball faces the light, and no highlight. Shading is worked out
        // at the facets' corners and blended between them, which the dimming at the edge of the
        // lit side bends most.
        const std::vector<Hit> hits = castPixels(scene, image.width, image.height);
        int checked = 0;
        double sum = 0, worst = 0, worstAtEdge = 0;
        btVector3 brightestAt(0, 0, 0);
        float brightestLevel = -1;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const Hit &hit = hits[size_t(y) * image.width + x];
                if (hit.surface != ball || !settled(hits, image.width, image.height, x, y))
                    continue;
                const Rgb &p = image.at(x, y);
                const btVector3 shown(p.r, p.g, p.b);
                const double error =
                    (shown - litColour(hit.point, hit.normal, hit.diffuse, scene.light)).length();
                ++checked;
                sum += error;
                // Away from the outline, where the eye looks along the facets, and from where
                // the lit side dims out.
                if (hit.normal.dot((scene.light - hit.point).normalized()) > 0.2f &&
                    hit.normal.dot((scene.camera.eye - hit.point).normalized()) > 0.3f)
                    worst = std::max(worst, error);
                else
                    worstAtEdge = std::max(worstAtEdge, error);
                // All three channels, so that a ball of any colour has one brightest point.
                if (float(p.r + p.g + p.b) > brightestLevel) {
                    brightestLevel = float(p.r + p.g + p.b);
                    brightestAt = hit.point;
                }
            }
        ASSERT_GT(checked, 50000);
        EXPECT_LT(sum / checked, 2.5) << "mean departure from the lit colour, in levels";
        EXPECT_LT(worst, 9.0) << "largest departure from the lit colour, in levels";
        EXPECT_LT(worstAtEdge, 16.0) << "the same at the outline and where the lit side dims out";
        // The brightest point faces the light, as far as the facets allow.
        const btVector3 towardsLight = (scene.light - brightestAt).normalized();
        const btVector3 outwards = (brightestAt - centre).normalized();
        EXPECT_GT(outwards.dot(towardsLight), std::cos(8 * float(M_PI) / 180))
            << "the brightest point of the ball faces the light";
    });
}

// The ball's centre after each substep, as the world computes it, and whether it has touched
// anything yet.
std::vector<btVector3> substepCentres;
bool touched = false;

void recordSubstep(btDynamicsWorld *, btScalar)
{
    substepCentres.push_back(sphereRigidBody->getWorldTransform().getOrigin());
    touched |= touchingTheBall() != nullptr;
}

// Where the ball is drawn at simulated time t: one substep behind the world, moving straight
// from one substep's place to the next. Drawing lags by at most a substep, and the motion is
// smooth although ticks and substeps do not line up.
btVector3 interpolatedCentre(double t)
{
    const double substep = 1.0 / 60;
    const double behind = std::max(0.0, t - substep) / substep;
    const size_t from = size_t(behind);
    const float f = float(behind - double(from));
    if (from + 1 >= substepCentres.size()) {
        // The substep due now may come a hair late, at the next tick.
        EXPECT_LT(f, 1e-3f) << "at " << t << " s, substep " << from + 1 << " has not run";
        return substepCentres[std::min(from, substepCentres.size() - 1)];
    }
    return substepCentres[from].lerp(substepCentres[from + 1], f);
}

// Where the ball's disc is drawn: the mean of its pixels.
btVector3 discCentre(const Image &image)
{
    double x = 0, y = 0;
    int n = 0;
    for (int j = 0; j < image.height; ++j)
        for (int i = 0; i < image.width; ++i)
            if (classify(image.at(i, j)) == ball) {
                x += i;
                y += j;
                ++n;
            }
    return n ? btVector3(float(x / n), float(y / n), 0) : btVector3(-1, -1, 0);
}

TEST(Frame, TheFallingBallIsDrawnOnEveryTickWhereItsInterpolatedPoseIs)
{
    holdTheClock();
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0; }); // the window is up and sized
        substepCentres = {btVector3(spherePosX, spherePosY, spherePosZ)};
        world->setInternalTickCallback(recordSubstep);
        // main has run the first tick. Every tick up to the one whose substep first brings the
        // ball to touch anything, which is then not looked at.
        touched = false;
        int ticksWithoutSubstep = 0, ticks = 0, movesSeen = 0;
        btVector3 lastDisc(0, 0, 0);
        bool lastInView = false;
        for (int tick = 1; tick <= 3750; ++tick) {
            const size_t substepsBefore = substepCentres.size();
            if (tick > 1)
                tickDirectly(1);
            if (touched)
                break;
            ticks = tick;
            const bool substepped = substepCentres.size() > substepsBefore;
            SCOPED_TRACE("tick " + std::to_string(tick) + (substepped ? "" : ", no substep"));
            const Image image = frame("fall-" + std::to_string(tick));
            const btVector3 expected = interpolatedCentre(tick * 0.016);
            expectShowsScene(image, sceneWithBallAt(image, expected), "the falling ball");

            // Moving 1.5 pixels a tick or more by now, on ticks without a substep too, wherever
            // some of it is in view.
            const btVector3 disc = discCentre(image);
            const bool inView = disc.x() >= 0;
            if (tick > 15 && inView && lastInView) {
                EXPECT_LT(disc.y(), lastDisc.y() - 1) << "the drawn ball moved down";
                ++movesSeen;
            }
            lastDisc = disc;
            lastInView = inView;
            ticksWithoutSubstep += tick > 1 && !substepped;
        }
        ASSERT_TRUE(touched) << "the ball never touched anything";
        ASSERT_GT(ticks, 25) << "too short a fall to meet a tick without a substep";
        EXPECT_GT(movesSeen, 0) << "ticks on which the drawn ball was seen to move";
        // About one in 25: the 25th, the 50th and so on, or the tick after each.
        EXPECT_GE(ticksWithoutSubstep, (ticks - 1) / 25);
        EXPECT_LE(ticksWithoutSubstep, ticks / 25);
    });
}

TEST(Frame, TheBallLyingOnTheFloorShowsItsWholeDisc)
{
    holdTheClock();
    runProgram({}, [] {
        runEventsUntil([] { return toolkit::swaps > 0; });
        ASSERT_TRUE(tickUntilTheBallLiesStill()) << "the ball did not come to lie on the floor";
        const Image image = frame("on-the-floor");
        // The floor is drawn after the ball, yet only its part behind the ball is hidden.
        const Scene scene = sceneWithBallAt(image, poseOf(sphereRigidBody).getOrigin());
        const int seen = expectShowsScene(image, scene, "the ball on the floor").ballChecked;
        // Most of its disc: the rest is its rim, where pixels blend and the ray caster is unsure.
        const float depth = (scene.ballCentre - scene.camera.eye).dot(scene.camera.forward);
        const float discRadius = scene.ballRadius * scene.camera.focal / depth;
        EXPECT_GT(seen, 0.6f * float(M_PI) * discRadius * discRadius) << "pixels of the ball seen";
    });
}

} // namespace
