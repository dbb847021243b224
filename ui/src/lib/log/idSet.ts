// A set of stored message ids, kept as bits in pages of 65 536 ids. Stored ids are row numbers
// that mostly grow one by one, so a server's ids fill few pages, and adding or finding an id is a
// bit operation on the page used last rather than a lookup in a map of every id.

const pageSize = 65_536;

export class IdSet {
  private readonly pages = new Map<number, Uint32Array>();
  private lastNumber = -1;
  private lastPage: Uint32Array | undefined;

  has(id: number): boolean {
    const page = this.page(id, false);
    if (!page) return false;
    const bit = id % pageSize;
    return (page[bit >>> 5] & (1 << (bit & 31))) !== 0;
  }

  add(id: number): void {
    const page = this.page(id, true)!;
    const bit = id % pageSize;
    page[bit >>> 5] |= 1 << (bit & 31);
  }

  private page(id: number, make: boolean): Uint32Array | undefined {
    const number = Math.floor(id / pageSize);
    if (number === this.lastNumber) return this.lastPage;
    let page = this.pages.get(number);
    if (!page) {
      if (!make) return undefined;
      this.pages.set(number, (page = new Uint32Array(pageSize / 32)));
    }
    this.lastNumber = number;
    this.lastPage = page;
    return page;
  }
}
