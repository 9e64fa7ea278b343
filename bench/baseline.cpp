// SPDX-License-Identifier: MIT
// The least a program of this kind can do, to measure the scene against: the same window,
// display mode and 16 ms timer chain, but a frame that only clears and swaps, and no physics.
#include <GL/freeglut.h>

static void draw()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

static void timer(int)
{
    glutPostRedisplay();
    glutTimerFunc(16, timer, 0);
}

int main(int argc, char **argv)
{
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    glutInitWindowSize(400, 400);
    glutInitWindowPosition(100, 100);
    glutCreateWindow("baseline");
    glClearColor(0.2f, 0.2f, 0.2f, 1.0f);
    glutDisplayFunc(draw);
    timer(0);
    glutMainLoop();
    return 0;
}
