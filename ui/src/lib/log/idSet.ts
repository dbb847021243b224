// A set of stored message ids, kept as bits in pages of 65 536 ids. Stored ids are row numbers
// that mostly grow one by one, so a server's ids fill few pages, and adding or finding an id is a
// bit operation on the page used last rather than a lookup in a map of every id. A page whose
// last id is deleted goes: ids that leave as newer ones come leave no pages behind.

const pageSize = 65_536;

interface Page {
  bits: Uint32Array;
  count: number;
}

export class IdSet {
  private readonly pages = new Map<number, Page>();
  private lastNumber = -1;
  private lastPage: Page | undefined;

  has(id: number): boolean {
    const page = this.page(id, false);
    if (!page) return false;
    const bit = id % pageSize;
    return (page.bits[bit >>> 5] & (1 << (bit & 31))) !== 0;
  }

  add(id: number): void {
    const page = this.page(id, true)!;
    const bit = id % pageSize;
    const mask = 1 << (bit & 31);
    if ((page.bits[bit >>> 5] & mask) !== 0) return;
    page.bits[bit >>> 5] |= mask;
    page.count++;
  }

  delete(id: number): void {
    const page = this.page(id, false);
    if (!page) return;
    const bit = id % pageSize;
    const mask = 1 << (bit & 31);
    if ((page.bits[bit >>> 5] & mask) === 0) return;
    page.bits[bit >>> 5] &= ~mask;
    if (--page.count > 0) return;
    this.pages.delete(this.lastNumber);
    this.lastNumber = -1;
    this.lastPage = undefined;
  }

  private page(id: number, make: boolean): Page | undefined {
    const number = Math.floor(id / pageSize);
    if (number === this.lastNumber) return this.lastPage;
    let page = this.pages.get(number);
    if (!page) {
      if (!make) return undefined;
      this.pages.set(number, (page = { bits: new Uint32Array(pageSize / 32), count: 0 }));
    }
    this.lastNumber = number;
    this.lastPage = page;
    return page;
  }
}
