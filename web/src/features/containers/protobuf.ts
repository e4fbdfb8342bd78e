// Protocol Buffers messages decoded without a schema: field number → raw values.

export type ProtoValue = number | Uint8Array;

export class ProtoMessage {
  readonly fields = new Map<number, ProtoValue[]>();

  static decode(bytes: Uint8Array): ProtoMessage {
    const msg = new ProtoMessage();
    let at = 0;
    const varint = (): number => {
      let value = 0;
      let mul = 1;
      for (let i = 0; i < 10; i++) {
        if (at >= bytes.length) throw new Error("protobuf : varint tronqué");
        const b = bytes[at++]!;
        value += (b & 0x7f) * mul;
        mul *= 128;
        if (b < 0x80) return value;
      }
      throw new Error("protobuf : varint trop long");
    };
    const take = (n: number): Uint8Array => {
      if (at + n > bytes.length) throw new Error("protobuf : champ hors borne");
      const out = bytes.subarray(at, at + n);
      at += n;
      return out;
    };
    while (at < bytes.length) {
      const key = varint();
      const field = Math.floor(key / 8);
      const wire = key % 8;
      let value: ProtoValue;
      if (wire === 0) value = varint();
      else if (wire === 1) value = take(8);
      else if (wire === 2) value = take(varint());
      else if (wire === 5) value = take(4);
      else throw new Error(`protobuf : type de champ ${wire} inattendu`);
      const list = msg.fields.get(field);
      if (list) list.push(value);
      else msg.fields.set(field, [value]);
    }
    return msg;
  }

  all(field: number): ProtoValue[] {
    return this.fields.get(field) ?? [];
  }

  num(field: number): number | undefined {
    const v = this.fields.get(field)?.[0];
    return typeof v === "number" ? v : undefined;
  }

  bytes(field: number): Uint8Array | undefined {
    const v = this.fields.get(field)?.[0];
    return v instanceof Uint8Array ? v : undefined;
  }

  sub(field: number): ProtoMessage | undefined {
    const b = this.bytes(field);
    return b ? ProtoMessage.decode(b) : undefined;
  }

  subs(field: number): ProtoMessage[] {
    return this.all(field).filter((v): v is Uint8Array => v instanceof Uint8Array).map((b) => ProtoMessage.decode(b));
  }

  str(field: number): string | undefined {
    const b = this.bytes(field);
    return b ? new TextDecoder("utf-8").decode(b) : undefined;
  }

  /** The object identifier a reference field points to (field 1 of its sub-message). */
  ref(field: number): number | undefined {
    return this.sub(field)?.num(1);
  }
}
