// SPDX-License-Identifier: MIT
// Emscripten's fixed-function emulation (3.1.6 in Debian 12 and 3.1.69 in Debian 13 alike)
// lights every vertex as if each light were directional: its vertex shader takes the light's position as the direction to the light,
// whatever its w. The program's light has w = 1, a point light at (2, 5, 4) in eye
// coordinates, so the direction to it differs from vertex to vertex, as in OpenGL 1.x.
// This rewrites that one expression in the emulation's generated vertex shaders to OpenGL's
// (the light's position minus the vertex's eye position, scaled by w; for w = 0 it is what
// the emulation computed before). Nothing else in the shaders changes.
//
// Another emscripten may write the expression differently, or light positional lights itself.
// Either way the rewrite would then quietly do nothing, so a lit vertex shader in which it
// finds nothing to rewrite is reported on the console, where the browser test sees it.
(function () {
  var directional = /normalize\((u_lightPosition\d+)\)\.xyz/g;
  var shaderSource = WebGLRenderingContext.prototype.shaderSource;
  WebGLRenderingContext.prototype.shaderSource = function (shader, source) {
    var rewritten = source.replace(directional, 'normalize($1.xyz - $1.w * ecPosition.xyz)');
    if (rewritten === source && /light/i.test(source) &&
        this.getShaderParameter(shader, this.SHADER_TYPE) === this.VERTEX_SHADER) {
      console.error('positional_light.js: a lit vertex shader has no ' +
                    '"normalize(u_lightPositionN).xyz" to rewrite, so its light is ' +
                    'directional; emscripten\'s fixed-function emulation has changed: ' +
                    'compare its lighting code with this rewrite');
    }
    return shaderSource.call(this, shader, rewritten);
  };
})();
