float4x4 gW;
float4x4 gV;
float4x4 gP;
bool gLighting;
struct VSOut { float4 pos : POSITION0; float4 color : COLOR0; };
VSOut VS(float3 pos : POSITION0, float3 normal : NORMAL0, float4 color : COLOR0) {
    VSOut o;
    o.pos = mul(mul(mul(float4(pos, 1), gW), gV), gP);
    o.color = gLighting ? color * saturate(normal.z) : color;
    return o;
}
float4 PS(float4 color : COLOR0) : COLOR0 { return color; }
technique Small { pass P0 { CullMode = None; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
