// Effect.fx -- the game's shaders: an ambient term and one point light, and the black cube border.

uniform extern float4x4 gW;
uniform extern float4x4 gV;
uniform extern float4x4 gP;
uniform extern bool gLighting;

static const float4 vAmbientColor = float4(50.0f / 255.0f, 50.0f / 255.0f, 50.0f / 255.0f, 1.0f);

struct PointLight {
    float3 vPos;
    float4 vAmbient;
    float4 vDiffuse;
    float fRange;
    float3 vAttenuation;
};

static const PointLight light = {
    float3(100.0f, 100.0f, -100.0f),
    float4(0.0f, 0.0f, 0.0f, 1.0f),
    float4(1.0f, 1.0f, 1.0f, 1.0f),
    1000.0f,
    float3(0.5f, 0.01f, 0.0f)
};

struct VS_INPUT {
    float3 position : POSITION0;
    float3 normal : NORMAL0;
    float4 color : COLOR0;
};

struct VS_OUTPUT {
    float4 position : POSITION0;
    float4 color : COLOR0;
    float4 color1 : COLOR1;
};

// The light reaching a vertex at position p (model space) with unit normal n, for a
// surface of diffuse colour diffuse, under the world matrix w.
float4 DoPointLight(float3 p, float3 n, float3 diffuse, float4x4 w) {
    float4 result = light.vAmbient;
    float3 worldPos = mul(float4(p, 1.0f), w).xyz;
    float3 toLight = normalize(light.vPos - worldPos);
    float3 worldNormal = normalize(mul(float4(n, 0.0f), w).xyz);
    float s = dot(worldNormal, toLight);
    if (s >= 0.0f && s <= 1.0f) {
        result.rgb += s * diffuse * light.vDiffuse.rgb;
        float d = length(float4(light.vPos, 1.0f) - mul(float4(p, 1.0f), w));
        float attenuation = 1.0f / (light.vAttenuation.x + light.vAttenuation.y * d + light.vAttenuation.z * d * d);
        if (d > light.fRange) {
            attenuation = 0.0f;
        }
        result.rgb *= attenuation;
    } else if (s < 0.0f) {
        result = light.vAmbient;
    } else {
        result.rgb = float3(1.0f, 0.0f, 1.0f);
    }
    return result;
}

// The lit pass: drawn at 0.9 of the size, lit at the full size.
VS_OUTPUT VS(VS_INPUT input) {
    VS_OUTPUT output;
    float3 n = normalize(input.normal);
    output.position = mul(mul(mul(float4(0.9f * input.position, 1.0f), gW), gV), gP);
    float4 color = vAmbientColor;
    if (gLighting) {
        color += DoPointLight(input.position, n, input.color.rgb, gW);
    }
    color *= input.color;
    output.color = min(float4(1.0f, 1.0f, 1.0f, 1.0f), color);
    output.color1 = float4(0.0f, 0.0f, 0.0f, 0.0f);
    return output;
}

// The border pass: the full-size solid in black.
VS_OUTPUT VS_BLACK_BORDER(VS_INPUT input) {
    VS_OUTPUT output;
    output.position = mul(mul(mul(float4(input.position, 1.0f), gW), gV), gP);
    output.color = float4(0.0f, 0.0f, 0.0f, 1.0f);
    output.color1 = float4(0.0f, 0.0f, 0.0f, 1.0f);
    return output;
}

float4 PS(float4 color : COLOR0) : COLOR0 {
    return color;
}

technique BasicTech {
    pass P0 {
        CullMode = CCW;
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}

technique BasicTechBlackBorder {
    pass P0 {
        CullMode = CCW;
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
    pass P1 {
        CullMode = CW;
        VertexShader = compile vs_2_0 VS_BLACK_BORDER();
        PixelShader = compile ps_2_0 PS();
    }
}
