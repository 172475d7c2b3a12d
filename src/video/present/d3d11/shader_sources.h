// The HLSL sources of the Direct3D surface, compiled at run time with D3DCompile. They are kept
// byte for byte (spaces and tabs included) as the renderer has always shipped them, so that the
// compiled shaders and the colours they produce do not change; the static_asserts pin the lengths.
#pragma once

#include <cstddef>

namespace quorix::video::d3d11_shaders {

// The vertex shader: passes position and texture coordinates through.
inline constexpr char kVertexShaderSource[] =
    "                                                                        "
    "                     struct VS_OUTPUT                              {    "
    "                                             float4 Pos  : SV_POSITION; "
    "                   float2 TexCoord    : TEXCOORD;            };         "
    "                                                                        "
    "         VS_OUTPUT VS( float4 inPos : POSITION, float2 inTexCoord : TEXC"
    "OORD )  {                                            VS_OUTPUT output;  "
    "                      output.Pos = inPos;                      output.Te"
    "xCoord = inTexCoord;            return output;                       }  "
    "                                     ";
// sizeof an array initialised from a literal counts the terminating NUL, so 1 is taken off to
// leave only the HLSL text. The shader applies no matrix: POSITION goes straight to SV_POSITION,
// so vertices must arrive already in clip space, where x = -1 with w = 1 is the left edge. The
// entry point is VS, and the POSITION and TEXCOORD semantics are what an input layout has to
// supply.
inline constexpr std::size_t kVertexShaderSourceLength = sizeof(kVertexShaderSource) - 1;
// Nine pieces of 72 characters and a last one of 37 spaces: 9 * 72 + 37 = 685. A trimmed blank or
// a lost piece stops the build here.
static_assert(kVertexShaderSourceLength == 685);

// NV12: luma from u_texY, U and V from the red and green of u_texUV; limited-range BT.601.
inline constexpr char kNv12PixelShaderSource[] =
    "Texture2D u_texY;                                                       "
    "Texture2D u_texUV;                                                      "
    " SamplerState SampleType;                                               "
    "                                                                        "
    " struct VS_OUTPUT                                                       "
    " {                                                                      "
    "     float4 Pos : SV_POSITION;                                          "
    "     float2 TexCoord  : TEXCOORD;                                       "
    " };                                                                     "
    "                                                                        "
    " float4 PS(VS_OUTPUT input) : SV_TARGET                                 "
    " {                                                                      "
    "  static const float3x3 yuvCoef = {                                     "
    "      1.164f,  1.164f, 1.164f,                                          "
    "          0.000f, -0.392f, 2.017f,                                      "
    "             1.596f, -0.813f, 0.000f };                                 "
    "                float3 yuv;                                             "
    "                float3 rgb;                                             "
    "                float r;                                                "
    "               float g;                                                 "
    "              float b;                                                  "
    "             yuv.x = u_texY.Sample(SampleType, input.TexCoord).r;       "
    "              yuv.y = u_texUV.Sample(SampleType, input.TexCoord).r;     "
    "                yuv.z = u_texUV.Sample(SampleType, input.TexCoord).g;   "
    "         yuv -= float3(0.0625f, 0.5f, 0.5f);                            "
    "         rgb = mul(yuv, yuvCoef);                                       "
    "         rgb = saturate(rgb);                                           "
    "        \treturn float4(rgb, 1.0f);                                      "
    "        }                                                               "
    "        ";
// Adjacent literals join without a newline, so the compiler sees one long line; a // comment or a
// # directive added inside would break it. mul(yuv, yuvCoef) treats yuv as a row vector, so each
// matrix row holds one input's weights for R, G and B. Sampled Y 0.5, U 0.5, V 0.75 become 0.4375,
// 0, 0.25 after the offsets, giving R = 0.509 + 0.399 = 0.908, G = 0.509 - 0.203 = 0.306, B =
// 0.509.
inline constexpr std::size_t kNv12PixelShaderSourceLength = sizeof(kNv12PixelShaderSource) - 1;
// 29 pieces of 72 plus 8 spaces; the \t escape counts as one character. Only the length is
// compared, so a coefficient replaced by another of equal width, such as 1.164f by 1.168f, still
// passes and has to be checked by eye.
static_assert(kNv12PixelShaderSourceLength == 2096);

// I420: luma, U and V from three single-channel textures, with their own matrix.
inline constexpr char kI420PixelShaderSource[] =
    "Texture2D u_texY;                                                       "
    "Texture2D u_texU;                                                       "
    "Texture2D u_texV;                                                       "
    "SamplerState SampleType;                                                "
    "                                                                        "
    "struct VS_OUTPUT                                                        "
    "{                                                                       "
    "    float4 Pos : SV_POSITION;                                           "
    "    float2 TexCoord  : TEXCOORD;                                        "
    "};                                                                      "
    "                                                                        "
    "float4 PS(VS_OUTPUT input) : SV_TARGET                                  "
    "{                                                                       "
    " static const float3x3 yuvCoef = {                                      "
    "     1.168f,  1.168f, 1.168f,                                           "
    "         0.000f, -0.188f, 2.148f,                                       "
    "            1.683f, -0.652f, 0.000f };                                  "
    "               float3 yuv;                                              "
    "               float3 rgb;                                              "
    "               yuv.x = u_texY.Sample(SampleType, input.TexCoord).r;     "
    "              \tyuv.y = u_texU.Sample(SampleType, input.TexCoord).r;     "
    "              \tyuv.z = u_texV.Sample(SampleType, input.TexCoord).r;     "
    "               yuv -= float3(0.0625f, 0.5f, 0.5f);                      "
    "               rgb = mul(yuv, yuvCoef);                                 "
    "               rgb = saturate(rgb);                                     "
    "              \treturn float4(rgb, 1.0f);                                "
    "              }                                                         "
    "              ";
// VS_OUTPUT is declared again in each pixel shader because each source is a separate text; its
// semantics must stay in step with the vertex shader's, since the stages are linked by them. The
// weights differ from the NV12 ones, so the same sample Y 0.5, U 0.5, V 0.75 gives R = 0.511 +
// 0.421 = 0.932, G = 0.511 - 0.163 = 0.348, B = 0.511. Here saturate already clips greys from a
// luma of about 0.919, against 0.922 for NV12.
inline constexpr std::size_t kI420PixelShaderSourceLength = sizeof(kI420PixelShaderSource) - 1;
// 27 pieces of 72 plus 14 spaces. An intended edit of the shader text has to update this number
// with it.
static_assert(kI420PixelShaderSourceLength == 1958);

}  // namespace quorix::video::d3d11_shaders
