// SPDX-License-Identifier: MIT
// Emscripten 3.1.6's fixed-function emulation lights every vertex as if each light were
// directional: its vertex shader takes the light's position as the direction to the light,
// whatever its w. The program's light has w = 1, a point light at (2, 5, 4) in eye
// coordinates, so the direction to it differs from vertex to vertex, as in OpenGL 1.x.
// This rewrites that one expression in the emulation's generated vertex shaders to OpenGL's
// (the light's position minus the vertex's eye position, scaled by w; for w = 0 it is what
// the emulation computed before). Nothing else in the shaders changes.
(function () {
  var shaderSource = WebGLRenderingContext.prototype.shaderSource;
  WebGLRenderingContext.prototype.shaderSource = function (shader, source) {
    source = source.replace(/normalize\((u_lightPosition\d+)\)\.xyz/g,
                            'normalize($1.xyz - $1.w * ecPosition.xyz)');
    return shaderSource.call(this, shader, source);
  };
})();
