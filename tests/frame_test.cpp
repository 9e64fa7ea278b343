// What a frame shows, read back from the real OpenGL context on a private X server.
#include "harness.h"
#include "program.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

// Lit by one light with no specular term, a pixel is the global ambient (0.2 times the default
// material ambient 0.2) plus the diffuse colour scaled by how squarely the light hits it.
const float ambient = 0.04f * 255;

enum Surface { background, ball, floorSlab, platform, unknown };
const char *const surfaceNames[] = {"background", "ball", "floor", "platform", "unknown"};

Surface classify(const Rgb &p)
{
    if (p.r == 51 && p.g == 51 && p.b == 51)
        return background; // exactly the clear colour
    const btVector3 lit(p.r - ambient, p.g - ambient, p.b - ambient);
    const GLfloat *colours[] = {sphereMaterialDiffuse, floorMaterialDiffuse,
                                platformMaterialDiffuse};
    Surface best = unknown;
    float bestCosine = 0.998f; // about 3.6 degrees between colour directions at most
    for (int i = 0; i < 3; ++i) {
        const btVector3 diffuse(colours[i][0], colours[i][1], colours[i][2]);
        const float cosine = lit.dot(diffuse) / (lit.length() * diffuse.length());
        if (lit.length() > 8 && cosine > bestCosine) {
            bestCosine = cosine;
            best = Surface(i + 1);
        }
    }
    return best;
}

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

void runTicks(int ticks)
{
    const int until = toolkit::firedTimers + ticks;
    runEventsUntil([until] { return toolkit::firedTimers >= until; });
}

TEST(Frame, ShowsEachBodyInItsOwnColourOnTheClearColour)
{
    runProgram({}, [] {
        runTicks(40); // the ball is in flight, above the second board
        const Image image = frame("in-flight");
        ASSERT_EQ(image.width, 400);
        ASSERT_EQ(image.height, 400);

        for (const auto &[x, y] : {std::pair{0, 399}, {399, 399}, {200, 399}, {0, 250}}) {
            const Rgb &p = image.at(x, y);
            EXPECT_EQ(p.r, 51);
            EXPECT_EQ(p.g, 51);
            EXPECT_EQ(p.b, 51);
        }
        const btVector3 ballCentre = poseOf(sphereRigidBody).getOrigin();
        EXPECT_GT(ballCentre.y(), 4) << "in flight";
        EXPECT_SURFACE(image, ballCentre, ball);
        EXPECT_SURFACE(image, btVector3(1, 0.1f, 1), floorSlab);
        EXPECT_SURFACE(image, btVector3(-1, 0.1f, -3), floorSlab);
        EXPECT_SURFACE(image, btVector3(2, 2, 0), platform);
        EXPECT_SURFACE(image, btVector3(-2, 2, 0), platform);

        // The boards share one colour: only how squarely the light meets them may differ.
        const btVector3 first = projectToWindow(btVector3(2, 2, 0));
        const btVector3 second = projectToWindow(btVector3(-2, 2, 0));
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
        runTicks(30);
        const btVector3 before = poseOf(sphereRigidBody).getOrigin();
        const Image a = frame("tick-30");
        runTicks(40);
        const btVector3 after = poseOf(sphereRigidBody).getOrigin();
        const Image b = frame("tick-70");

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
// half sizes: the drawn box must be exactly the collision box.
void expectDrawnAtCollisionSize(const Image &image)
{
    struct Box {
        const char *name;
        const btRigidBody *body;
        btScalar width, height, depth;
        Surface surface;
    };
    const Box boxes[] = {
        {"floor", floorRigidBody, floorWidth, floorHeight, floorDepth, floorSlab},
        {"first platform", firstPlatformRigidBody, firstPlatformWidth, firstPlatformHeight,
         firstPlatformDepth, platform},
        {"second platform", secondPlatformRigidBody, secondPlatformWidth, secondPlatformHeight,
         secondPlatformDepth, platform},
    };
    for (const Box &box : boxes) {
        SCOPED_TRACE(box.name);
        const btTransform pose = poseOf(box.body);
        // Each box is turned half about x, so its own -y face is the one on top.
        auto onTop = [&](float alongX, float alongZ) {
            return pose *
                   btVector3(alongX * box.width / 2, -box.height / 2, alongZ * box.depth / 2);
        };
        if (box.body == floorRigidBody) {
            EXPECT_SURFACE(image, onTop(0.95f, 0), floorSlab); // the right-hand edge is in view
            EXPECT_SURFACE(image, onTop(1.05f, 0), background);
            // and the far edge, at world -z, which is the floor's own +z
            EXPECT_SURFACE(image, onTop(0, 0.95f), floorSlab);
            EXPECT_SURFACE(image, onTop(0, 1.05f), background);
            EXPECT_SURFACE(image, onTop(0.8f, 0.8f), floorSlab);
        } else {
            for (float end : {-1.f, 1.f}) {
                EXPECT_SURFACE(image, onTop(end * 0.9f, 0), platform);
                EXPECT_NE(surfaceAt(image, onTop(end * 1.15f, 0)), platform);
            }
            EXPECT_SURFACE(image, onTop(0, 0.6f), platform);
        }
    }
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
        runTicks(40); // the ball has fallen into view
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

} // namespace
